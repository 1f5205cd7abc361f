// How imports read a cell. The customer and product import: as trimmed text, as a decimal number, as yuan into
// cents, as a whole number. The opening balances: amounts and counts under their own, more forgiving rule.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/xlsx.h"

namespace pellory::xlsx {

// A cell that holds something other than a number where a number belongs; what() is the cell's text.
struct CellError : std::runtime_error {
  explicit CellError(const std::string& text) : std::runtime_error(text) {}
};

// The cell's text, trimmed: empty for an empty cell; a number as it was written (13800000000, 2.5), a real
// with nothing after the point without it (13.0 → "13", also for the text "13.0"); a boolean "TRUE"/"FALSE".
std::string cell_text(const Cell& cell);

// The cell as a decimal number: none when its text is empty; CellError when it does not read as a finite number
// (a boolean does not).
std::optional<double> cell_decimal(const Cell& cell);

// Yuan into cents, rounded to the cent with halves to the even cent; none when empty. Beyond ±10,000,000,000 yuan
// is a CellError, as the API bounds money.
std::optional<int64_t> cell_cents(const Cell& cell);

// A whole number, its fraction cut off (2.5 → 2, -2.5 → -2); none when empty. Beyond ±1,000,000,000 is a
// CellError, as the API bounds quantities.
std::optional<int64_t> cell_whole(const Cell& cell);

// A number as the opening balances read it, or why it is not one (the row's reason, "「abc」不是数字").
struct OpeningNumber {
  std::optional<double> value;  // none for an empty cell
  std::string error;            // empty unless the cell fails
};

// An empty cell or a boolean is empty; a number is taken as it is; a text is trimmed and stripped of ",", "，",
// "￥", "¥" and spaces, then read as a decimal number (exponents allowed), so "￥1,280.5" is 1280.5. A value that is
// not finite ("1e400") or of 1,000,000,000,000 or more fails.
OpeningNumber opening_number(const Cell& cell);

}  // namespace pellory::xlsx
