/*
 * Answers GET and HEAD requests with files below a given folder. serve_static builds a target path
 * from the request path one segment at a time, resolves it and the folder to real paths, and goes
 * on only when the first lies within the second. It then derives an entity tag and a date from the
 * file, answers 304 when the client's copy still matches, and otherwise reads the whole file into
 * the reply. Refusals after the method check share one 404, so the answer does not tell why.
 */
#include "core/http/static_files.h"

#include <chrono>
#include <fstream>
#include <sstream>

#include <httplib.h>

#include "core/http/errors.h"
#include "core/time_util.h"

namespace pellory::http {

namespace fs = std::filesystem;

namespace {

const char* kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Formats the HTTP date by hand from fixed English names, so the process locale cannot change it;
// the epoch gives "Thu, 01 Jan 1970 00:00:00 GMT".
std::string http_date(std::chrono::sys_seconds t) {
  auto days = std::chrono::floor<std::chrono::days>(t);
  std::chrono::year_month_day ymd{days};
  std::chrono::hh_mm_ss hms{t - days};
  std::chrono::weekday wd{days};
  char buf[40];
  std::snprintf(buf, sizeof buf, "%s, %02u %s %04d %02d:%02d:%02d GMT", kWeekdays[wd.c_encoding()],
                unsigned(ymd.day()), kMonths[unsigned(ymd.month()) - 1], int(ymd.year()),
                int(hms.hours().count()), int(hms.minutes().count()), int(hms.seconds().count()));
  return buf;
}

// A backslash or a colon can act as a separator or a drive prefix on Windows, where appending such
// a segment could replace the path built so far.
bool safe_segment(const std::string& s) {
  if (s == "..") return false;
  for (char c : s)
    if (c == '\\' || c == ':' || c == '\0') return false;
  return true;
}

Reply not_found() { return error_reply(404, "Not Found"); }

}  // namespace

std::string mime_type(const std::string& filename) {
  static const std::pair<const char*, const char*> kTypes[] = {
      {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"}, {".css", "text/css; charset=utf-8"},
      {".json", "application/json"}, {".svg", "image/svg+xml"}, {".png", "image/png"},
      {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"}, {".gif", "image/gif"}, {".webp", "image/webp"},
      {".ico", "image/x-icon"}, {".woff", "font/woff"}, {".woff2", "font/woff2"}, {".ttf", "font/ttf"},
      {".txt", "text/plain; charset=utf-8"}, {".map", "application/json"}, {".pdf", "application/pdf"},
  };
  std::string ext = fs::path(filename).extension().string();
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const auto& [e, t] : kTypes)
    if (ext == e) return t;
  return "application/octet-stream";
}

Reply serve_static(const fs::path& folder, const std::string& rel, const httplib::Request& raw) {
  if (raw.method != "GET" && raw.method != "HEAD") {
    Reply r = error_reply(405, "Method Not Allowed");
    r.headers.emplace_back("Allow", "GET, HEAD");
    return r;
  }
  fs::path target = folder;
  std::stringstream ss(rel);
  std::string segment;
  // "/a//b" splits into "", "a", "" and "b"; the empty pieces are skipped, so doubled slashes do
  // no harm.
  while (std::getline(ss, segment, '/')) {
    if (segment.empty() || segment == ".") continue;
    if (!safe_segment(segment)) return not_found();
    target /= segment;
  }
  std::error_code ec;
  // The folder's page is added before the check, so that the file actually read is the one checked.
  if (fs::is_directory(target, ec)) target /= "index.html";
  fs::path root = fs::weakly_canonical(folder, ec);
  if (ec) return not_found();
  fs::path real = fs::weakly_canonical(target, ec);
  if (ec) return not_found();
  // Compares whole path components, not characters: with the root /srv/www, the path /srv/www2/x
  // differs at "www2" and is refused, though it shares the text prefix.
  auto [end, _] = std::mismatch(root.begin(), root.end(), real.begin(), real.end());
  if (end != root.end()) return not_found();  // a link leading out of the folder
  if (!fs::is_regular_file(real, ec)) return not_found();

  auto size = fs::file_size(real, ec);
  auto mtime = fs::last_write_time(real, ec);
  if (ec) return not_found();
  auto sys = time_util::from_file_time(mtime);
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(sys.time_since_epoch()).count();
  char etag[64];
  std::snprintf(etag, sizeof etag, "\"%llx-%llx\"", static_cast<unsigned long long>(ns),
                static_cast<unsigned long long>(size));
  std::string last_modified = http_date(std::chrono::floor<std::chrono::seconds>(sys));

  Reply r;
  r.headers.emplace_back("ETag", etag);
  r.headers.emplace_back("Last-Modified", last_modified);
  bool fresh = false;
  // If-None-Match wins when both headers are sent. The substring search also finds the tag within
  // a list or behind a W/ prefix.
  if (raw.has_header("If-None-Match")) {
    std::string inm = raw.get_header_value("If-None-Match");
    fresh = inm == "*" || inm.find(etag) != std::string::npos;
  } else if (raw.has_header("If-Modified-Since")) {
    // Compared as text, not as a time: only the exact date sent earlier as Last-Modified counts as
    // fresh.
    fresh = raw.get_header_value("If-Modified-Since") == last_modified;
  }
  if (fresh) {
    r.status = 304;
    r.content_type.clear();
    return r;
  }
  std::ifstream in(real, std::ios::binary);
  if (!in) return not_found();
  std::ostringstream body;
  body << in.rdbuf();
  r.body = body.str();
  r.content_type = mime_type(real.filename().string());
  return r;
}

}  // namespace pellory::http
