#include "core/xlsx_cells.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "core/numbers.h"
#include "core/text.h"

namespace pellory::xlsx {

namespace {

constexpr double kMaxCents = 1e12;
constexpr double kMaxWhole = 1e9;

// A number as a spreadsheet program shows its stored digits: a whole number written without a point or an
// exponent keeps its digits; any other number is printed as a real ("2.5", "13.0", "1e+20").
std::string number_text(const Cell& cell) {
  if (cell.text.find_first_of(".eE") == std::string_view::npos) {
    long long whole = 0;
    if (text::parse_int(cell.text, whole)) return std::to_string(whole);
  }
  return text::real(cell.number);
}

}  // namespace

std::string cell_text(const Cell& cell) {
  std::string t;
  switch (cell.type) {
    case CellType::Empty: return {};
    case CellType::Bool: return cell.boolean ? "TRUE" : "FALSE";
    case CellType::Number: t = number_text(cell); break;
    case CellType::Text: t = text::trim(cell.text); break;
  }
  // A phone number or count typed as a number comes back as "13.0": give it as the whole number.
  double v = 0;
  if (t.size() > 2 && t.compare(t.size() - 2, 2, ".0") == 0 && text::parse_number(t, v) && std::isfinite(v) &&
      std::fabs(v) < 9e18)
    return std::to_string(static_cast<long long>(std::trunc(v)));
  return t;
}

std::optional<double> cell_decimal(const Cell& cell) {
  if (cell.type == CellType::Number) {
    if (!std::isfinite(cell.number)) throw CellError(cell_text(cell));
    return cell.number;
  }
  const std::string t = cell_text(cell);
  if (t.empty()) return std::nullopt;
  double v = 0;
  if (cell.type == CellType::Bool || !text::parse_number(t, v) || !std::isfinite(v)) throw CellError(t);
  return v;
}

std::optional<int64_t> cell_cents(const Cell& cell) {
  auto v = cell_decimal(cell);
  if (!v) return std::nullopt;
  const double cents = *v * 100;
  if (!(std::fabs(cents) <= kMaxCents)) throw CellError(cell_text(cell));
  return numbers::round_half_even(cents);
}

std::optional<int64_t> cell_whole(const Cell& cell) {
  auto v = cell_decimal(cell);
  if (!v) return std::nullopt;
  if (!(std::fabs(*v) < kMaxWhole + 1)) throw CellError(cell_text(cell));
  return static_cast<int64_t>(std::trunc(*v));
}

OpeningNumber opening_number(const Cell& cell) {
  std::string shown;
  double v = 0;
  if (cell.type == CellType::Empty || cell.type == CellType::Bool) return {};
  if (cell.type == CellType::Number) {
    shown = cell_text(cell);
    v = cell.number;
  } else {
    shown = text::trim(cell.text);
    std::string t;
    for (size_t i = 0; i < shown.size();) {
      bool skip = false;
      for (std::string_view drop : {",", " ", "，", "￥", "¥"})
        if (std::string_view(shown).substr(i, drop.size()) == drop) {
          i += drop.size();
          skip = true;
          break;
        }
      if (!skip) t += shown[i++];
    }
    if (t.empty()) return {};
    if (!text::parse_number(t, v)) {
      // What parse_number turns down for its range ("1e400") or its words ("inf", "nan") is a number all the
      // same, just not a usable one; anything else (hexadecimal included) is no number.
      errno = 0;
      char* end = nullptr;
      v = std::strtod(t.c_str(), &end);
      if (end != t.c_str() + t.size() || t.find_first_of("xX") != std::string::npos)
        return {std::nullopt, "「" + shown + "」不是数字"};
    }
  }
  if (!std::isfinite(v)) return {std::nullopt, "「" + shown + "」不是有效数字"};
  if (std::fabs(v) >= 1e12) return {std::nullopt, "「" + shown + "」大得不像话，核一下是不是多打了几个 0"};
  return {v, {}};
}

}  // namespace pellory::xlsx
