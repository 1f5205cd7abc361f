// Our router: the first registered route whose method and path match wins; `{name}` matches one segment.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/http/reply.h"
#include "core/http/request.h"

namespace httplib {
struct Request;
}

namespace pellory::http {

using Handler = std::function<Reply(Request&)>;

class Router {
 public:
  void get(const std::string& pattern, Handler h) { add("GET", pattern, std::move(h)); }
  void post(const std::string& pattern, Handler h) { add("POST", pattern, std::move(h)); }
  void put(const std::string& pattern, Handler h) { add("PUT", pattern, std::move(h)); }
  void patch(const std::string& pattern, Handler h) { add("PATCH", pattern, std::move(h)); }
  void del(const std::string& pattern, Handler h) { add("DELETE", pattern, std::move(h)); }
  void add(const std::string& method, const std::string& pattern, Handler h);

  // Serves the files below `folder` read-only under `prefix` (e.g. "/web"), with `headers` on every answer.
  void mount(const std::string& prefix, std::filesystem::path folder,
             std::vector<std::pair<std::string, std::string>> headers = {});

  // Finds the route and runs it; refusals and failures become the error envelopes.
  Reply handle(const httplib::Request& raw) const;

 private:
  struct Route {
    std::string method;
    std::vector<std::string> segments;  // "{name}" marks a parameter
    Handler handler;
  };
  struct Mount {
    std::string prefix;
    std::filesystem::path folder;
    std::vector<std::pair<std::string, std::string>> headers;
  };
  Reply route(const httplib::Request& raw) const;

  std::vector<Route> routes_;
  std::vector<Mount> mounts_;
};

}  // namespace pellory::http
