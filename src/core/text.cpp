#include "core/text.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>

#include "core/numbers.h"

namespace pellory::text {

std::string trim(std::string_view s) {
  const char* ws = " \t\r\n\f\v";
  size_t b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(ws);
  return std::string(s.substr(b, e - b + 1));
}

bool parse_int(std::string_view s, long long& out) {
  if (s.empty()) return false;
  size_t i = 0;
  if (s[0] == '+') i = 1;
  auto [ptr, ec] = std::from_chars(s.data() + i, s.data() + s.size(), out);
  return ec == std::errc() && ptr == s.data() + s.size() && s.size() > i;
}

bool parse_number(std::string_view s, double& out) {
  std::string t = trim(s);
  if (t.empty()) return false;
  for (char c : t)
    if (!(isdigit(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E'))
      return false;
  errno = 0;
  char* end = nullptr;
  out = std::strtod(t.c_str(), &end);
  return errno == 0 && end == t.c_str() + t.size();
}

size_t char_count(std::string_view utf8) {
  size_t n = 0;
  for (unsigned char c : utf8)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

std::string yuan(int64_t cents) {
  bool neg = cents < 0;
  uint64_t a = neg ? uint64_t(0) - uint64_t(cents) : uint64_t(cents);
  std::string frac = std::to_string(a % 100);
  if (frac.size() < 2) frac.insert(0, "0");
  return (neg ? "-" : "") + std::to_string(a / 100) + "." + frac;
}

std::string yuan_sign(int64_t cents) { return "￥" + yuan(cents); }

std::string signed_int(long long v) { return v > 0 ? "+" + std::to_string(v) : std::to_string(v); }

std::string general(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

std::string qty(double v) { return general(numbers::round3(v)); }

std::string real(double v) {
  char buf[64];
  for (int precision = 1; precision <= 17; ++precision) {
    std::snprintf(buf, sizeof buf, "%.*g", precision, v);
    if (std::strtod(buf, nullptr) == v) break;
  }
  std::string s = buf;
  if (s.find_first_of(".einf") == std::string::npos) s += ".0";
  return s;
}

std::string zero_pad(long long v, int width) {
  std::string s = std::to_string(v < 0 ? -v : v);
  if (static_cast<int>(s.size()) < width) s.insert(0, width - s.size(), '0');
  return v < 0 ? "-" + s : s;
}

}  // namespace pellory::text
