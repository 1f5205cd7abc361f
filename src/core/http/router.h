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

// The largest request body a route reads, refused with 413 before it is read. JSON bodies take 1 MiB; a route
// that takes files declares more.
inline constexpr size_t kMaxJsonBody = 1u << 20;
inline constexpr size_t kMaxUploadBody = 11u << 20;   // spreadsheets (a file just over 10 MiB gets its own 400)
inline constexpr size_t kMaxOpeningBody = 4u << 20;   // the opening import commit
inline constexpr size_t kMaxPictureBody = 6u << 20;   // the shop's pictures

class Router {
 public:
  void get(const std::string& pattern, Handler h) { add("GET", pattern, std::move(h)); }
  void post(const std::string& pattern, Handler h, size_t max_body = kMaxJsonBody) {
    add("POST", pattern, std::move(h), max_body);
  }
  void put(const std::string& pattern, Handler h, size_t max_body = kMaxJsonBody) {
    add("PUT", pattern, std::move(h), max_body);
  }
  void patch(const std::string& pattern, Handler h, size_t max_body = kMaxJsonBody) {
    add("PATCH", pattern, std::move(h), max_body);
  }
  void del(const std::string& pattern, Handler h) { add("DELETE", pattern, std::move(h)); }
  void add(const std::string& method, const std::string& pattern, Handler h, size_t max_body = kMaxJsonBody);

  // The body limit of the route that would serve the request (kMaxJsonBody when none would).
  size_t max_body(const std::string& method, const std::string& path) const;

  // Serves the files below `folder` read-only under `prefix` (e.g. "/web"), with `headers` on every answer.
  void mount(const std::string& prefix, std::filesystem::path folder,
             std::vector<std::pair<std::string, std::string>> headers = {});

  // Finds the route and runs it; refusals and failures become the error envelopes.
  Reply handle(const httplib::Request& raw) const;

  // Method and pattern of every registered route, in matching order.
  std::vector<std::pair<std::string, std::string>> routes() const;

 private:
  struct Route {
    std::string method;
    std::vector<std::string> segments;  // "{name}" marks a parameter
    Handler handler;
    size_t max_body = kMaxJsonBody;
  };
  struct Mount {
    std::string prefix;
    std::filesystem::path folder;
    std::vector<std::pair<std::string, std::string>> headers;
  };
  Reply route(const httplib::Request& raw) const;
  // Whether the route's pattern matches the path's segments; fills the parameters when it does.
  static bool matches(const Route& r, const std::vector<std::string>& parts,
                      std::vector<std::pair<std::string, std::string>>* params);

  std::vector<Route> routes_;
  std::vector<Mount> mounts_;
};

}  // namespace pellory::http
