// Text helpers shared by every module: trimming, number parsing, character counts, money and number forms.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pellory::text {

std::string trim(std::string_view s);
// A whole decimal number (optional sign), nothing else; false on overflow or junk.
bool parse_int(std::string_view s, long long& out);
// A decimal number as JSON or Python would read it ("1.5", "-2", "1e3"); false otherwise.
bool parse_number(std::string_view s, double& out);
// Number of code points in UTF-8 text.
size_t char_count(std::string_view utf8);
// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or code points beyond U+10FFFF).
bool valid_utf8(std::string_view s);
bool starts_with(std::string_view s, std::string_view prefix);
// "12.50" from 1250 cents; "-0.05" from -5.
std::string yuan(int64_t cents);
// "￥12.50".
std::string yuan_sign(int64_t cents);
// "+3", "-2", "0".
std::string signed_int(long long v);
// A material quantity: rounded to 3 decimals, at most six significant digits, no trailing zeros ("0.04").
std::string qty(double v);
// printf's general form ("12.5", "100", "1.23457e+06").
std::string general(double v);
// A real "as a real number": shortest round-trip form, ".0" on whole values ("3.0", "2.5").
std::string real(double v);
// Zero-padded decimal, at least `width` digits.
std::string zero_pad(long long v, int width);

}  // namespace pellory::text
