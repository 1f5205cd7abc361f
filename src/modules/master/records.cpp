#include "core/http/errors.h"
#include "core/services/numbering.h"
#include "core/text.h"
#include "core/db/columns.h"
#include "modules/master/internal.h"

namespace pellory::modules::master {

using http::Type;

http::Field whole(std::string name, long long fallback) {
  http::Field f = http::optional(std::move(name), Type::Int, fallback);
  f.nullable = false;
  return f;
}

http::Field text_or(std::string name, const char* fallback) {
  http::Field f = http::optional(std::move(name), Type::Str, fallback);
  f.nullable = false;
  return f;
}

http::Field text_or_null(std::string name) { return http::optional(std::move(name), Type::Str); }

json row_record(SQLite::Statement& q) {
  json out = json::object();
  for (int c = 0; c < q.getColumnCount(); ++c) {
    SQLite::Column col = q.getColumn(c);
    json& v = out[q.getColumnName(c)];
    if (col.isInteger())
      v = col.getInt64();
    else if (col.isFloat())
      v = col.getDouble();
    else if (col.isNull())
      v = nullptr;
    else
      v = col.getString();
  }
  return out;
}

std::string assign_code(db::Session& s, const std::string& table, const std::string& prefix, const std::string& given,
                        const char* taken) {
  std::string code = text::trim(given);
  if (code.empty()) return services::next_code(s, table, prefix);
  auto q = s.prepare("SELECT 1 FROM " + table + " WHERE code = ?");
  q.bind(1, code);
  if (q.executeStep()) throw http::HttpError(400, taken);
  return code;
}

namespace {

bool named(const std::vector<std::pair<std::string, json>>& values, const std::string& name) {
  for (const auto& v : values)
    if (v.first == name) return true;
  return false;
}

}  // namespace

long long insert_from(db::Session& s, const std::string& table, const http::Input& in,
                      const std::vector<http::Field>& fields, const std::vector<std::pair<std::string, json>>& extra) {
  std::vector<std::pair<std::string, json>> values;
  for (const auto& f : fields)
    if (f.name != "code" && !named(extra, f.name)) values.emplace_back(f.name, in.raw(f.name));
  values.insert(values.end(), extra.begin(), extra.end());
  std::string columns, marks;
  for (const auto& [name, value] : values) {
    columns += (columns.empty() ? "" : ", ") + name;
    marks += marks.empty() ? "?" : ", ?";
  }
  auto q = s.prepare("INSERT INTO " + table + " (" + columns + ") VALUES (" + marks + ")");
  int i = 1;
  for (const auto& [name, value] : values) db::bind_json(q, i++, value);
  q.exec();
  return s.last_id();
}

void update_sent(db::Session& s, const std::string& table, long long id, const http::Input& in,
                 const std::vector<http::Field>& fields, const std::vector<std::pair<std::string, json>>& extra) {
  std::vector<std::pair<std::string, json>> values;
  for (const auto& f : fields)
    if (f.name != "code" && in.sent(f.name) && !named(extra, f.name)) values.emplace_back(f.name, in.raw(f.name));
  values.insert(values.end(), extra.begin(), extra.end());
  if (values.empty()) return;
  std::string sets;
  for (const auto& [name, value] : values) sets += (sets.empty() ? "" : ", ") + name + " = ?";
  auto q = s.prepare("UPDATE " + table + " SET " + sets + " WHERE id = ?");
  int i = 1;
  for (const auto& [name, value] : values) db::bind_json(q, i++, value);
  q.bind(i, static_cast<int64_t>(id));
  q.exec();
}

std::string existing_customer(db::Session& s, long long cid) {
  auto q = s.prepare("SELECT name FROM customer WHERE id = ?");
  q.bind(1, static_cast<int64_t>(cid));
  if (!q.executeStep()) throw http::HttpError(404, "客户不存在");
  return q.getColumn(0).getString();
}

namespace {

const json& list_member(const http::Input& in, const std::string& member) {
  const json& list = in.raw(member);
  if (!list.is_array()) throw http::ValidationError({"body", member}, "必须是列表");
  return list;
}

// Reads every element with `read`, which checks it as the object it is given; its problems are moved under
// body.member.index, so all problems of all elements are reported together.
template <class T, class Read>
std::vector<T> each_element(const http::Input& in, const std::string& member, Read read) {
  const json& list = list_member(in, member);
  std::vector<T> out;
  std::vector<http::Problem> problems;
  for (size_t i = 0; i < list.size(); ++i) {
    try {
      out.push_back(read(list[i]));
    } catch (const http::ValidationError& e) {
      for (const auto& p : e.problems) {
        std::vector<std::string> loc = {"body", member, std::to_string(i)};
        loc.insert(loc.end(), p.loc.begin() + 1, p.loc.end());
        problems.push_back({std::move(loc), p.msg});
      }
    }
  }
  if (!problems.empty()) throw http::ValidationError(std::move(problems));
  return out;
}

}  // namespace

std::vector<http::Input> list_of_objects(const http::Input& in, const std::string& member,
                                         const std::vector<http::Field>& fields) {
  return each_element<http::Input>(in, member, [&](const json& e) { return http::validate(e, fields, "body"); });
}

std::vector<long long> list_of_ints(const http::Input& in, const std::string& member) {
  return each_element<long long>(in, member, [](const json& e) {
    try {
      return http::validate(json{{"value", e}}, {http::required("value", Type::Int)}, "body").i64("value");
    } catch (http::ValidationError& err) {
      for (auto& p : err.problems) p.loc = {"body"};  // the element itself, not a member of it
      throw;
    }
  });
}

}  // namespace pellory::modules::master
