#include "core/services/voiding.h"

#include "core/http/errors.h"
#include "core/http/validate.h"
#include "core/time_util.h"

namespace pellory::services {

void mark_void(db::Session& s, const std::string& table, long long id, const std::string& username) {
  auto q = s.prepare("UPDATE " + table + " SET void = 1, void_at = ?, void_by = ? WHERE id = ?");
  q.bind(1, time_util::stored_now());
  q.bind(2, username);
  q.bind(3, static_cast<int64_t>(id));
  q.exec();
}

std::string only_active_sql(const std::string& alias, bool with_ref) {
  std::string sql = "coalesce(" + alias + "void, 0) = 0";
  if (with_ref) sql += " AND (" + alias + "ref_type IS NULL OR " + alias + "ref_type <> 'void')";
  return sql;
}

void only_active(query::Query& q, const std::string& alias, bool with_ref) { q.where(only_active_sql(alias, with_ref)); }

namespace {
std::string fill(std::string text, const char* name, long long value) {
  const std::string key = std::string("{") + name + "}";
  for (auto pos = text.find(key); pos != std::string::npos; pos = text.find(key, pos))
    text.replace(pos, key.size(), std::to_string(value));
  return text;
}
}  // namespace

http::Reply batch_void(http::Request& req, const BatchVoidTexts& texts,
                       const std::function<void(db::Session&, long long id)>& void_one) {
  auto in = http::parse_body(req, {http::required("ids", http::Type::Any)});
  const auto& raw = in.raw("ids");
  if (!raw.is_array()) throw http::ValidationError({"body", "ids"}, "必须是列表");
  std::vector<long long> ids;
  std::vector<http::Problem> problems;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i].is_number_integer()) ids.push_back(raw[i].get<long long>());
    else problems.push_back({{"body", "ids", std::to_string(i)}, "必须是整数"});
  }
  if (!problems.empty()) throw http::ValidationError(std::move(problems));
  if (ids.empty()) throw http::HttpError(400, texts.empty);
  if (ids.size() > texts.limit) throw http::HttpError(400, texts.over_limit);

  long long done = 0;
  http::json errors = http::json::array();
  for (long long id : ids) {
    try {
      db::Session s = db::Session::writer();
      void_one(s, id);
      s.commit();
      ++done;
    } catch (const http::HttpError& e) {
      errors.push_back("#" + std::to_string(id) + "：" + e.detail);
    } catch (const std::exception& e) {
      errors.push_back("#" + std::to_string(id) + "：" + e.what());
    }
  }
  const long long failed = static_cast<long long>(errors.size());
  std::string message = fill(texts.success, "done", done);
  if (failed) {
    message += fill(texts.failure, "failed", failed);
    for (long long i = 0; i < failed && i < 5; ++i) message += (i ? "；" : "") + errors[i].get<std::string>();
    if (failed > 5) message += "…";
    message += "）";
  }
  return http::ok({{"done", done}, {"failed", failed}, {"errors", errors}}, message);
}

}  // namespace pellory::services
