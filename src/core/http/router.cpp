/*
 * Keeps routes and static mounts in registration order and turns a raw request into a reply. Paths
 * and patterns are split by the same function and compared segment by segment. Routes are tried
 * first, then a 405 if only the method differed, then the mounts, then 404. Handlers may throw,
 * and handle turns the exceptions into error replies.
 */
#include "core/http/router.h"

#include <httplib.h>

#include "core/http/errors.h"
#include "core/http/static_files.h"
#include "core/log.h"

namespace pellory::http {

namespace {

// Skips the first character, taken to be the slash, and keeps empty segments: "/a/b" gives {"a",
// "b"}, "/" gives {""} and "/a/" gives {"a", ""}, so a trailing slash makes a different path.
std::vector<std::string> split_path(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 1;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// A bare "{}" has no name and is matched as literal text.
bool is_param(const std::string& segment) {
  return segment.size() > 2 && segment.front() == '{' && segment.back() == '}';
}

}  // namespace

void Router::add(const std::string& method, const std::string& pattern, Handler h, size_t max_body) {
  routes_.push_back({method, split_path(pattern), std::move(h), max_body});
}

// On a mismatch, params may already hold values from earlier segments, so the caller needs a fresh
// vector for each route.
bool Router::matches(const Route& r, const std::vector<std::string>& parts,
                     std::vector<std::pair<std::string, std::string>>* params) {
  if (r.segments.size() != parts.size()) return false;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (is_param(r.segments[i])) {
      if (parts[i].empty()) return false;
      if (params) params->emplace_back(r.segments[i].substr(1, r.segments[i].size() - 2), parts[i]);
    } else if (r.segments[i] != parts[i]) {
      return false;
    }
  }
  return true;
}

size_t Router::max_body(const std::string& method, const std::string& path) const {
  const auto parts = split_path(path);
  // Must pick routes in the same order as route(), or the limit could belong to another handler.
  for (const auto& r : routes_)
    if (r.method == method && matches(r, parts, nullptr)) return r.max_body;
  return kMaxJsonBody;
}

void Router::mount(const std::string& prefix, std::filesystem::path folder,
                   std::vector<std::pair<std::string, std::string>> headers) {
  mounts_.push_back({prefix, std::move(folder), std::move(headers)});
}

std::vector<std::pair<std::string, std::string>> Router::routes() const {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& r : routes_) {
    std::string pattern;
    for (const auto& segment : r.segments) pattern += "/" + segment;
    out.emplace_back(r.method, pattern);
  }
  return out;
}

Reply Router::route(const httplib::Request& raw) const {
  // HEAD is served by the GET routes.
  const std::string method = raw.method == "HEAD" ? "GET" : raw.method;
  const auto parts = split_path(raw.path);
  std::vector<std::string> allowed;
  for (const auto& r : routes_) {
    std::vector<std::pair<std::string, std::string>> params;
    if (!matches(r, parts, &params)) continue;
    if (r.method != method) {
      // The search goes on, since a later route may have the same path with the right method.
      allowed.push_back(r.method);
      continue;
    }
    Request req(raw, std::move(params));
    return r.handler(req);
  }
  if (!allowed.empty()) {
    std::string allow;
    for (const auto& m : allowed) {
      // Lists each method once: matches for GET, POST and GET again give "GET, HEAD, POST".
      if (allow.find(m) != std::string::npos) continue;
      if (!allow.empty()) allow += ", ";
      allow += m;
      if (m == "GET") allow += ", HEAD";
    }
    Reply r = error_reply(405, "Method Not Allowed");
    r.headers.emplace_back("Allow", allow);
    return r;
  }
  for (const auto& m : mounts_) {
    // The added slash keeps the match on a segment boundary: "/web" takes "/web" and "/web/app.js"
    // but not "/website".
    if (raw.path == m.prefix || raw.path.compare(0, m.prefix.size() + 1, m.prefix + "/") == 0) {
      Reply r = serve_static(m.folder, raw.path.substr(m.prefix.size()), raw);
      r.headers.insert(r.headers.end(), m.headers.begin(), m.headers.end());
      return r;
    }
  }
  return error_reply(404, "Not Found");
}

// The std::exception handler has to come last, because both refusal types derive from it and would
// otherwise end as 500. The failure goes to the log, while the client gets only the text
// unexpected_detail picks.
Reply Router::handle(const httplib::Request& raw) const {
  try {
    return route(raw);
  } catch (const HttpError& e) {
    return error_reply(e.status, e.detail);
  } catch (const ValidationError& e) {
    return error_reply(422, validation_detail(e.problems));
  } catch (const std::exception& e) {
    log::get()->error(log::with_failure("未处理异常 " + raw.method + " " + raw.path, e));
    return error_reply(500, unexpected_detail(e.what()));
  }
}

}  // namespace pellory::http
