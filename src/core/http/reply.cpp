/*
 * Builds JSON replies: the helpers assemble an envelope and pass it through json_reply, which
 * serialises it with dump.
 */
#include "core/http/reply.h"

namespace pellory::http {

// Indent -1 keeps the output on one line; the replace handler puts U+FFFD for invalid UTF-8, where
// the default handler would throw.
std::string dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

Reply json_reply(const json& j, int status) {
  Reply r;
  r.status = status;
  r.body = dump(j);
  return r;
}

Reply ok(json data) { return json_reply({{"code", 200}, {"data", std::move(data)}}); }

Reply ok(json data, const std::string& message) {
  return json_reply({{"code", 200}, {"data", std::move(data)}, {"message", message}});
}

Reply ok_message(const std::string& message) { return json_reply({{"code", 200}, {"message", message}}); }

Reply error_reply(int status, const std::string& detail) {
  json j = json::object();
  if (status == 422 || status == 500) j["code"] = status;
  j["detail"] = detail;
  return json_reply(j, status);
}

}  // namespace pellory::http
