// A small blocking HTTP client over libcurl for calls to outside servers.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace pellory::http_client {

struct Call {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  int connect_timeout_s = 10;
  int read_timeout_s = 30;  // the answer may stall this long without a byte before the call fails
  bool ignore_proxy = true;
};

struct Answer {
  bool sent = false;  // false: no answer at all (refused, time-out, bad address); `error` says why
  int status = 0;
  std::string content_type;
  std::string body;
  std::string error;
};

Answer send(const Call& call);

}  // namespace pellory::http_client
