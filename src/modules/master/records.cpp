/*
 * Builds the field declarations, reads and writes rows, and assigns codes for the master handlers.
 * A handler parses the body with a field list and hands the same list to insert_from or
 * update_sent, which turn member names into columns and bind the values. Nothing here commits: the
 * work stays in the caller's session until the caller does.
 */
#include "core/http/errors.h"
#include "core/services/numbering.h"
#include "core/text.h"
#include "core/db/columns.h"
#include "modules/master/internal.h"

namespace pellory::modules::master {

using http::Type;

http::Field whole(std::string name, long long fallback, Type kind) {
  http::Field f = http::optional(std::move(name), kind, fallback);
  f.nullable = false;
  return f;
}

// Works on a copy, so it can wrap another builder, as in non_negative(whole(...)); 0 itself is
// accepted.
http::Field non_negative(http::Field f) {
  f.ge = 0;
  return f;
}

http::Field text_or(std::string name, const char* fallback) {
  http::Field f = http::optional(std::move(name), Type::Str, fallback);
  f.nullable = false;
  return f;
}

http::Field text_or_null(std::string name) { return http::optional(std::move(name), Type::Str); }

// The statement must already stand on a row. The JSON type follows the value stored in that row,
// not the declared column type, and if two columns share a name the later one wins.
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
  // A code of blanks only counts as not given.
  std::string code = text::trim(given);
  if (code.empty()) return services::next_code(s, table, prefix);
  auto q = s.prepare("SELECT 1 FROM " + table + " WHERE code = ?");
  q.bind(1, code);
  // Checking before the insert lets the client see `taken` rather than an error from the unique
  // index.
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
  // Columns, marks and bindings all follow the order of this one list, which keeps each value with
  // its column.
  std::vector<std::pair<std::string, json>> values;
  for (const auto& f : fields)
    if (f.name != "code" && !named(extra, f.name)) values.emplace_back(f.name, in.raw(f.name));
  values.insert(values.end(), extra.begin(), extra.end());
  std::string columns, marks;
  for (const auto& [name, value] : values) {
    columns += (columns.empty() ? "" : ", ") + name;
    marks += marks.empty() ? "?" : ", ?";
  }
  // Table and column names become SQL text, so they must come from code, never from a request;
  // values are bound.
  auto q = s.prepare("INSERT INTO " + table + " (" + columns + ") VALUES (" + marks + ")");
  int i = 1;
  for (const auto& [name, value] : values) db::bind_json(q, i++, value);
  q.exec();
  // Read straight after the insert, since another insert in this session would change it.
  return s.last_id();
}

void update_sent(db::Session& s, const std::string& table, long long id, const http::Input& in,
                 const std::vector<http::Field>& fields, const std::vector<std::pair<std::string, json>>& extra) {
  std::vector<std::pair<std::string, json>> values;
  // Without the sent test, a member left out of the body could overwrite the stored value.
  for (const auto& f : fields)
    if (f.name != "code" && in.sent(f.name) && !named(extra, f.name)) values.emplace_back(f.name, in.raw(f.name));
  values.insert(values.end(), extra.begin(), extra.end());
  // An empty SET list would not be valid SQL.
  if (values.empty()) return;
  std::string sets;
  for (const auto& [name, value] : values) sets += (sets.empty() ? "" : ", ") + name + " = ?";
  auto q = s.prepare("UPDATE " + table + " SET " + sets + " WHERE id = ?");
  int i = 1;
  for (const auto& [name, value] : values) db::bind_json(q, i++, value);
  // After the loop i is one past the last value: with three values the id is parameter 4. An
  // unknown id updates nothing and raises no error, so callers check first, as update_product
  // does.
  q.bind(i, static_cast<int64_t>(id));
  q.exec();
}

// Serves as an existence check too, for callers that don't need the name.
std::string existing_customer(db::Session& s, long long cid) {
  auto q = s.prepare("SELECT name FROM customer WHERE id = ?");
  q.bind(1, static_cast<int64_t>(cid));
  if (!q.executeStep()) throw http::HttpError(404, "客户不存在");
  return q.getColumn(0).getString();
}

}  // namespace pellory::modules::master
