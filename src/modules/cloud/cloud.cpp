/*
 * Puts the cloud backup functions behind HTTP for users with the "boss" permission. Each handler
 * takes the current place and, where needed, settings read afresh, calls the backup code and wraps
 * the result. Failures arrive in two ways, as a JSON result without a true "ok" or as an
 * exception, and ok_of, err_of and or_400 turn them into a 400 reply. Saving the address and token
 * comes before fetching a key back, which refuses to run without them.
 */
#include "modules/cloud/cloud.h"

#include "core/cloud_backup.h"
#include "core/config.h"
#include "core/http/errors.h"
#include "core/http/validate.h"
#include "core/security.h"
#include "core/text.h"

namespace pellory::modules::cloud {

using http::HttpError;
using http::json;
using http::Type;
namespace cb = pellory::cloud;

// Empty because the module declares no tables of its own.
std::vector<db::Table> tables() { return {}; }

namespace {

cb::Place place() { return cb::Place::current(); }

using text::trim;

// Uses the fallback both when "err" is absent and when it is an empty string, so the user gets a
// message either way.
std::string err_of(const json& result, const std::string& fallback) {
  std::string e = result.value("err", std::string());
  return e.empty() ? fallback : e;
}

// A result without "ok" counts as failed.
bool ok_of(const json& result) { return result.value("ok", false); }

// Runs `f`, turning a failure into 400 with its message (its kind when the message is empty).
template <class F>
auto or_400(F f) -> decltype(f()) {
  // HttpError is caught first and passed on so that it keeps its own status; the broader clause
  // below would otherwise be the place where a standard exception becomes a 400.
  try {
    return f();
  } catch (const HttpError&) {
    throw;
  } catch (const std::exception& e) {
    throw HttpError(400, *e.what() ? e.what() : "操作失败");
  }
}

http::Reply get_state(http::Request& req) {
  security::require(req, "boss");
  return http::ok(cb::state(place(), cb::read_settings()));
}

// Writes just the settings the request supplies and answers with the state read back afterwards.
http::Reply save(http::Request& req) {
  security::require(req, "boss");
  // Setting values hold at most 500 characters.
  auto text = [](const char* name) {
    auto f = http::optional(name, Type::Str);
    f.max_len = 500;
    return f;
  };
  auto in = http::parse_body(req, {text("url"), text("token"), http::optional("on", Type::Int)});
  cb::Access access;
  try {
    // The token field may carry an address as well as a token, so it is parsed before the rows are
    // put together.
    access = cb::read_token_field(in.opt_str("token").value_or(""));
  } catch (const cb::CloudError& e) {
    throw HttpError(400, e.what());
  }
  std::map<std::string, std::string> rows;
  std::optional<std::string> url = in.opt_str("url");
  // An address found inside the token field wins over the separate url field.
  if (access.url) url = access.url;
  if (url) rows["cloud_url"] = trim(*url);
  // An empty token adds no row, so saving only the address or the switch does not blank the stored
  // token.
  if (!access.token.empty()) rows["cloud_token"] = access.token;
  // Any non-zero number is stored as "1"; a missing field adds no row.
  if (auto on = in.opt_i64("on")) rows["cloud_on"] = *on ? "1" : "0";
  cb::write_settings(rows);
  return http::ok(cb::state(place(), cb::read_settings()), "已保存");
}

http::Reply test(http::Request& req) {
  security::require(req, "boss");
  json r = cb::test_conn(place(), cb::read_settings());
  if (!ok_of(r)) throw HttpError(400, err_of(r, "连接失败"));
  std::string msg = "连上了，云端有 " + std::to_string(r.value("count", 0)) + " 份备份";
  // On a mutable JSON object, indexing a missing key yields null, so a reply without "latest"
  // simply skips this part.
  if (r["latest"].is_object()) {
    const json& m = r["latest"]["mtime"];
    // dump() would put quotes around a string, so text is taken directly and only other values are
    // dumped.
    msg += "，最近一份 " + (m.is_string() ? m.get<std::string>() : m.dump());
  }
  return http::ok(r, msg);
}

http::Reply backup_now(http::Request& req) {
  security::require(req, "boss");
  const auto p = place();
  json r = cb::upload_once(p, std::nullopt, true);
  if (!ok_of(r)) throw HttpError(400, err_of(r, "上传失败"));
  json data = cb::state(p, cb::read_settings());
  data["name"] = r["name"];
  data["size"] = r["size"];
  // Whole-number division rounds down: a size of 2500 is shown as 2 KB.
  return http::ok(data, "已上传 " + r["name"].get<std::string>() + "（" +
                            std::to_string(r["size"].get<long long>() / 1024) + " KB）");
}

http::Reply list(http::Request& req) {
  security::require(req, "boss");
  json data = or_400([] { const auto p = place(); return cb::list_remote(p, cb::read_settings()); });
  // Built by hand because the total stands beside the data at the top level of the reply.
  json out = {{"code", 200}, {"data", data}, {"total", data.size()}};
  return http::json_reply(out);
}

// With apply the restore is staged for the next start; without it the backup is only unpacked and
// the reply explains how to swap the file by hand.
http::Reply restore(http::Request& req) {
  security::require(req, "boss");
  auto name_field = http::required("name", Type::Str);
  name_field.max_len = 200;
  auto in = http::parse_body(req, {name_field, http::optional("apply", Type::Bool, false)});
  const auto p = place();
  const auto s = cb::read_settings();
  const std::string name = in.str("name");
  if (in.flag("apply")) {
    json r = or_400([&] { return cb::stage_restore(p, name, s); });
    return http::ok(r, "已安排恢复：关掉程序再重新打开，换库会在启动时自动完成。恢复前的库会自动留一份。");
  }
  auto path = or_400([&] { return cb::download(p, name, s); });
  return http::ok({{"path", path.string()}}, "已解出到 " + path.string() + "。关掉程序后用它覆盖 " +
                                                 p.db_file.filename().string() +
                                                 "，再把同目录的 -wal / -shm 删掉，重新打开即可。");
}

// The reply contains the key itself in base64, along with its fingerprint, so the permission check
// matters more here than for the other reads.
http::Reply export_key(http::Request& req) {
  security::require(req, "boss");
  const auto p = place();
  return or_400([&] {
    std::string key = cb::get_key(p.data_dir);
    return http::ok({{"key", cb::base64(key)}, {"fp", cb::fingerprint(key)}});
  });
}

http::Reply key_restore(http::Request& req) {
  security::require(req, "boss");
  const auto p = place();
  const auto s = cb::read_settings();
  if (s.url.empty() || s.token.empty()) throw HttpError(400, "先在上面把服务器地址和接入码保存好，再取回密钥");
  std::error_code ec;
  // Fetching a key back is refused while a key file is present, so that the existing key is not
  // replaced.
  if (std::filesystem::exists(cb::key_file(p.data_dir), ec)) throw HttpError(400, cb::kKeyExists);
  json r = cb::restore_key(p, s);
  if (!ok_of(r)) throw HttpError(400, err_of(r, "取回失败"));
  return http::ok(cb::state(p, cb::read_settings()), "密钥已取回。现在可以「测试连接」看云端的备份了");
}

}  // namespace

void routes(http::Router& r) {
  r.get("/api/cloud", get_state);
  r.post("/api/cloud", save);
  r.post("/api/cloud/test", test);
  r.post("/api/cloud/backup", backup_now);
  r.get("/api/cloud/list", list);
  r.post("/api/cloud/restore", restore);
  r.get("/api/cloud/key", export_key);
  r.post("/api/cloud/key-restore", key_restore);
}

}  // namespace pellory::modules::cloud
