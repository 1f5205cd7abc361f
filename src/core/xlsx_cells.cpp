#include "core/xlsx_cells.h"

#include <cmath>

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

}  // namespace pellory::xlsx
