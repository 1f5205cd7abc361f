// What a handler answers, and the success envelope every JSON endpoint uses.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace pellory::http {

using json = nlohmann::ordered_json;

struct Reply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
};

// Compact UTF-8 JSON, non-ASCII kept as it is.
std::string dump(const json& j);

Reply json_reply(const json& j, int status = 200);
// {"code": 200, "data": data}
Reply ok(json data);
// {"code": 200, "data": data, "message": message}
Reply ok(json data, const std::string& message);
// {"code": 200, "message": message}
Reply ok_message(const std::string& message);
// {"detail": detail} with the given status (422 and 500 add "code").
Reply error_reply(int status, const std::string& detail);

}  // namespace pellory::http
