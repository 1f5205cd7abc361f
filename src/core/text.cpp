/*
 * Converts between text and numbers and checks UTF-8, without keeping any state. The parsers
 * report failure through their return value, and their output counts only when that is true. The
 * formatters build on each other: yuan_sign on yuan, and qty on general after rounding.
 */
#include "core/text.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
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
  // from_chars accepts a minus sign but no plus, so the plus is skipped by hand.
  if (s[0] == '+') i = 1;
  auto [ptr, ec] = std::from_chars(s.data() + i, s.data() + s.size(), out);
  return ec == std::errc() && ptr == s.data() + s.size() && s.size() > i;
}

bool parse_number(std::string_view s, double& out) {
  std::string t = trim(s);
  if (t.empty()) return false;
  // strtod alone would also take "inf", "nan" and hexadecimal forms; the character filter keeps
  // them out.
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
  // Bytes of the form 10xxxxxx continue a character, so counting the others counts code points.
  for (unsigned char c : utf8)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

bool valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    // n is the number of continuation bytes the lead byte announces; 4 marks a byte that cannot
    // start a character.
    size_t n = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : 4;
    if (n == 4 || i + n >= s.size() + (n == 0)) return false;
    // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for n = 1, 2 or 3.
    uint32_t cp = n == 0 ? c : c & (0x3F >> n);
    for (size_t k = 1; k <= n; ++k) {
      auto b = static_cast<unsigned char>(s[i + k]);
      if ((b & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (b & 0x3F);
    }
    // The smallest code point for each length; anything below it is an overlong form.
    static const uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n + 1;
  }
  return true;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

std::string yuan(int64_t cents) {
  bool neg = cents < 0;
  // Negated as unsigned, because the smallest int64_t has no positive counterpart.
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
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  // The shortest digits that read back as v, then the layout of a real: plain from 1e-4 up to 1e16, else an
  // exponent ("1e+20", "1.5e-07").
  char buf[64];
  // Scientific form separates digits and exponent: 1234.5 gives "1.2345e+03", so digits "12345"
  // and exp 3, and the point goes back in after exp + 1 digits.
  auto end = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific).ptr;
  std::string_view sci(buf, end - buf);
  const size_t e = sci.find('e');
  const int exp = std::atoi(std::string(sci.substr(e + 1)).c_str());
  std::string digits;
  for (char c : sci.substr(0, e))
    if (std::isdigit(static_cast<unsigned char>(c))) digits += c;
  const std::string sign = sci.front() == '-' ? "-" : "";
  if (exp < -4 || exp >= 16) {
    char tail[8];
    std::snprintf(tail, sizeof tail, "e%+03d", exp);
    return sign + digits.substr(0, 1) + (digits.size() > 1 ? "." + digits.substr(1) : "") + tail;
  }
  // 0.0015 has digits "15" and exp -3, so two zeros follow the point.
  if (exp < 0) return sign + "0." + std::string(-exp - 1, '0') + digits;
  // 300 has the single digit "3" and exp 2, so two zeros and ".0" are appended.
  if (digits.size() <= static_cast<size_t>(exp) + 1)
    return sign + digits + std::string(exp + 1 - digits.size(), '0') + ".0";
  return sign + digits.substr(0, exp + 1) + "." + digits.substr(exp + 1);
}

// The width counts digits, not the sign: -5 at width 3 gives "-005".
std::string zero_pad(long long v, int width) {
  std::string s = std::to_string(v < 0 ? -v : v);
  if (static_cast<int>(s.size()) < width) s.insert(0, width - s.size(), '0');
  return v < 0 ? "-" + s : s;
}

}  // namespace pellory::text
