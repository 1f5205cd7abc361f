// Spreadsheets: writing XLSX workbooks (values only) and reading the cells of a workbook's active sheet, with
// bounds on what a read may inflate and on the rows it takes.
#pragma once

#include <deque>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace pellory::xlsx {

inline constexpr const char* kMediaType = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";

// ---- Writing ----

// A value written into a cell: nothing, text, a number or a boolean.
using Value = std::variant<std::monostate, std::string, double, bool>;

struct SheetData {
  std::string name;
  std::vector<double> widths;  // column widths in characters, from the first column; none keeps the default
  std::vector<std::vector<Value>> rows;
};

// The bytes of a workbook holding `sheets` in order, the first one active. Throws std::runtime_error when the
// writer fails (a programming error: bad sheet name, text over the cell limit).
std::string write(const std::vector<SheetData>& sheets);

// ---- Reading ----

enum class CellType { Empty, Text, Number, Bool };

// A cell as the file stores it. Text (shared, inline, a formula's text result or an error such as "#N/A") is
// kept untouched; a number keeps the digits it was written with beside its value, so that a reader can tell
// 13 from 13.0; a formula is its stored result.
struct Cell {
  CellType type = CellType::Empty;
  std::string_view text;  // Text: the text; Number: the stored digits ("13", "13.0", "1.5E-3")
  double number = 0;      // Number
  bool boolean = false;   // Bool
};

// Why a workbook was not read: not an XLSX workbook we can read (also when it would inflate beyond the bound),
// or more rows than the bound.
struct ReadError : std::runtime_error {
  enum class Kind { NotWorkbook, TooManyRows };
  ReadError(Kind kind, const std::string& what) : std::runtime_error(what), kind(kind) {}
  Kind kind;
};

struct ReadLimits {
  size_t max_inflated = 50u << 20;  // uncompressed bytes over every entry read, counted while inflating
  size_t max_rows = 20001;          // the highest row holding a value (a header row and 20,000 rows of data)
  size_t max_columns = 256;         // cells right of this column are not read
};

// The active sheet of a workbook: rows numbered from 1 (rows()[0] is row 1), every row up to the last one
// holding a value, missing rows and cells empty. Owns the texts its cells point into, so it moves but never
// copies.
class Sheet {
 public:
  Sheet() = default;
  Sheet(Sheet&&) = default;
  Sheet& operator=(Sheet&&) = default;
  Sheet(const Sheet&) = delete;
  Sheet& operator=(const Sheet&) = delete;

  const std::vector<std::vector<Cell>>& rows() const { return rows_; }
  // The cell at row `row` (from 1) and column `col` (from 1); an empty cell outside what the sheet holds.
  const Cell& at(size_t row, size_t col) const;

 private:
  friend Sheet read(std::string_view bytes, const ReadLimits& limits);
  std::deque<std::string> texts_;  // a deque keeps its elements in place as it grows
  std::vector<std::vector<Cell>> rows_;
};

// Reads the active sheet of the workbook in `bytes`. Throws ReadError.
Sheet read(std::string_view bytes, const ReadLimits& limits = {});

}  // namespace pellory::xlsx
