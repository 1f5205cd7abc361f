// The spreadsheet layer: what the writer writes reads back cell for cell; the reader's cell kinds, active sheet,
// gaps and bounds on hand-made packages; and the import's cell rules run through real workbooks.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <zip.h>

#include "core/xlsx.h"
#include "core/xlsx_cells.h"

using namespace pellory;
using xlsx::CellType;

namespace {

namespace fs = std::filesystem;

// A zip archive of the given entries, deflated, as bytes.
std::string zip_of(const std::vector<std::pair<std::string, std::string>>& entries) {
  // The random number keeps test processes running side by side from writing to the same file.
  const fs::path file = fs::temp_directory_path() / ("pellory-xlsx-test-" + std::to_string(std::random_device{}()));
  int err = 0;
  zip_t* z = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  EXPECT_NE(z, nullptr);
  for (const auto& [name, content] : entries) {
    // With 0 as the last argument libzip neither copies nor frees the buffer, so the entries must
    // stay alive until zip_close has written them.
    zip_source_t* src = zip_source_buffer(z, content.data(), content.size(), 0);
    EXPECT_GE(zip_file_add(z, name.c_str(), src, ZIP_FL_OVERWRITE), 0);
  }
  // libzip compresses and writes only on close, so the file can be read back only after this line.
  EXPECT_EQ(zip_close(z), 0);
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  fs::remove(file);
  return out.str();
}

const char* const kContentTypes =
    R"(<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>)";
const char* const kRootRels =
    R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>)";
// The first target is relative to xl/, the second is an absolute path within the package. Both
// forms occur in workbooks and both have to resolve.
const char* const kWorkbookRels =
    R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/>)"
    R"(<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="/xl/worksheets/second.xml"/>)"
    R"(<Relationship Id="rId3" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml"/></Relationships>)";

std::string sheet_xml(const std::string& rows) {
  return R"(<?xml version="1.0"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)" +
         rows + "</sheetData></worksheet>";
}

// A two-sheet package with the second sheet active, written by hand: the forms other programs write and our writer
// does not (inline strings, formula results, errors, rich text, cells and rows without references).
std::string handmade(const std::string& second_rows, int active_tab = 1) {
  // activeTab counts from zero, so the default of 1 selects sheet B, stored in second.xml.
  const std::string workbook =
      R"(<?xml version="1.0"?><workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
      R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><bookViews><workbookView activeTab=")" +
      std::to_string(active_tab) +
      R"("/></bookViews><sheets><sheet name="A" sheetId="1" r:id="rId1"/><sheet name="B" sheetId="2" r:id="rId2"/></sheets></workbook>)";
  // String 0 is plain. String 1 has two runs, the second with a trailing blank that xml:space
  // protects, and a phonetic run that is not part of the text.
  const std::string strings =
      R"(<?xml version="1.0"?><sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
      R"(<si><t>共享</t></si><si><r><t>富</t></r><r><t xml:space="preserve">文本 </t></r><rPh><t>ふ</t></rPh></si></sst>)";
  // Sheet A holds nothing but shared string 0, so reading "共享" in A1 shows that the first sheet
  // was the one read.
  return zip_of({{"[Content_Types].xml", kContentTypes},
                 {"_rels/.rels", kRootRels},
                 {"xl/workbook.xml", workbook},
                 {"xl/_rels/workbook.xml.rels", kWorkbookRels},
                 {"xl/sharedStrings.xml", strings},
                 {"xl/worksheets/sheet1.xml", sheet_xml(R"(<row r="1"><c r="A1" t="s"><v>0</v></c></row>)")},
                 {"xl/worksheets/second.xml", sheet_xml(second_rows)}});
}

}  // namespace

TEST(Xlsx, WrittenWorkbookReadsBackCellForCell) {
  // Row 3 is wholly empty and row 4 starts with an empty value, so the positions after a gap are
  // checked as well. The second sheet is there to show that it is not read.
  const std::string bytes = xlsx::write({
      {"客户", {14, 14, 14}, {{std::string("客户名称*"), std::string("电话")}, {std::string("张记"), 13800000000.0, true, 4.5}, {}, {std::monostate{}, std::string("  空格  "), false}}},
      {"第二张", {}, {{std::string("不读")}}},
  });
  const xlsx::Sheet sheet = xlsx::read(bytes);
  ASSERT_EQ(sheet.rows().size(), 4u) << "the empty third row is kept, so row numbers stay those of the sheet";
  EXPECT_EQ(sheet.at(1, 1).type, CellType::Text);
  EXPECT_EQ(sheet.at(1, 1).text, "客户名称*");
  EXPECT_EQ(sheet.at(2, 1).text, "张记");
  EXPECT_EQ(sheet.at(2, 2).type, CellType::Number);
  // Phone numbers typed as numbers fit: a double holds integers exactly up to 2^53.
  EXPECT_EQ(sheet.at(2, 2).number, 13800000000.0);
  EXPECT_EQ(sheet.at(2, 3).type, CellType::Bool);
  EXPECT_TRUE(sheet.at(2, 3).boolean);
  EXPECT_EQ(sheet.at(2, 4).number, 4.5);
  EXPECT_EQ(sheet.at(3, 1).type, CellType::Empty);
  EXPECT_EQ(sheet.at(4, 1).type, CellType::Empty);
  // Leading and trailing blanks survive both writing and reading; trimming is left to the import's
  // cell rules.
  EXPECT_EQ(sheet.at(4, 2).text, "  空格  ");
  EXPECT_EQ(sheet.at(4, 3).type, CellType::Bool);
  EXPECT_FALSE(sheet.at(4, 3).boolean);
  EXPECT_EQ(sheet.at(9, 9).type, CellType::Empty) << "outside the sheet reads empty";
}

TEST(Xlsx, ReadsTheActiveSheetInEveryStoredForm) {
  // Cells without a reference follow the one before: after B2 come columns 3 and 4. The row
  // without a number after row 2 is row 3. Row 1 is not stored at all but still takes its place,
  // hence three rows.
  const xlsx::Sheet sheet = xlsx::read(handmade(
      R"(<row r="2"><c r="B2" t="inlineStr"><is><t>内联</t></is></c><c t="s"><v>1</v></c><c><v>13.0</v></c></row>)"
      R"(<row><c r="A3" t="str"><f>A1&amp;"x"</f><v>公式x</v></c><c r="B3"><f>1+1</f><v>2</v></c>)"
      R"(<c r="C3" t="e"><v>#DIV/0!</v></c><c r="D3" t="b"><v>0</v></c><c r="E3"><f>A9</f></c></row>)"));
  ASSERT_EQ(sheet.rows().size(), 3u);
  EXPECT_EQ(sheet.at(1, 1).type, CellType::Empty) << "the first sheet is not the active one";
  EXPECT_EQ(sheet.at(2, 2).text, "内联");
  EXPECT_EQ(sheet.at(2, 3).text, "富文本 ") << "rich runs joined, phonetic runs left out";
  EXPECT_EQ(sheet.at(2, 4).type, CellType::Number);
  // A numeric cell also keeps the digits as they were stored, so "13.0" is not shortened at this
  // level.
  EXPECT_EQ(sheet.at(2, 4).text, "13.0");
  EXPECT_EQ(sheet.at(3, 1).text, "公式x") << "a formula reads as its stored result";
  EXPECT_EQ(sheet.at(3, 2).number, 2);
  EXPECT_EQ(sheet.at(3, 3).text, "#DIV/0!");
  EXPECT_EQ(sheet.at(3, 4).type, CellType::Bool);
  EXPECT_EQ(sheet.at(3, 5).type, CellType::Empty) << "a formula without a stored result is empty";
  EXPECT_EQ(xlsx::read(handmade("", 7)).at(1, 1).text, "共享") << "an active tab past the sheets reads the first";
}

TEST(Xlsx, RefusesWhatIsNotAWorkbook) {
  // Names the kind of ReadError, or "read" if the bytes were accepted. An exception of another
  // type is not caught and fails the test.
  auto kind_of = [](const std::string& bytes) {
    try {
      xlsx::read(bytes);
    } catch (const xlsx::ReadError& e) {
      return e.kind == xlsx::ReadError::Kind::NotWorkbook ? "not a workbook" : "too many rows";
    }
    return "read";
  };
  EXPECT_STREQ(kind_of(""), "not a workbook");
  EXPECT_STREQ(kind_of("客户名称,电话\n张记,138\n"), "not a workbook");
  EXPECT_STREQ(kind_of(zip_of({{"word/document.xml", "<w/>"}})), "not a workbook");
  // The table has two shared strings, so index 9 points past its end; the file is refused and the
  // cell not read as empty.
  EXPECT_STREQ(kind_of(handmade(R"(<row r="1"><c r="A1" t="s"><v>9</v></c></row>)")), "not a workbook");
  // The whole text must be a number; stopping after the leading 12 would let a damaged value
  // through.
  EXPECT_STREQ(kind_of(handmade(R"(<row r="1"><c r="A1"><v>12abc</v></c></row>)")), "not a workbook");
  EXPECT_STREQ(kind_of(handmade("<row r=\"1\"><c r=\"A1\"><v>1</v>")), "not a workbook");
  std::string cut = xlsx::write({{"S", {}, {{std::string("x")}}}});
  // A zip archive keeps its directory at the end, so the first half alone cannot be opened.
  EXPECT_STREQ(kind_of(cut.substr(0, cut.size() / 2)), "not a workbook");
}

// The bounds are parameters; the endpoint's tests run the real figures (20,000 rows, 50 MiB).
TEST(Xlsx, BoundsRowsAndInflatedBytes) {
  // Three rows and 1 MiB, small enough to cross both bounds with tiny workbooks.
  xlsx::ReadLimits small;
  small.max_rows = 3;
  small.max_inflated = 1u << 20;
  // Builds a workbook of n rows with one number in each, so every row counts towards the bound.
  auto rows_of = [](size_t n) {
    xlsx::SheetData s{"S", {}, {}};
    for (size_t i = 0; i < n; ++i) s.rows.push_back({static_cast<double>(i)});
    return xlsx::write({s});
  };
  EXPECT_EQ(xlsx::read(rows_of(3), small).rows().size(), 3u);
  try {
    xlsx::read(rows_of(4), small);
    ADD_FAILURE() << "a fourth row was read";
  } catch (const xlsx::ReadError& e) {
    EXPECT_EQ(e.kind, xlsx::ReadError::Kind::TooManyRows);
  }
  // Rows without a value do not count, and a far-away row is refused before anything is set aside for it.
  EXPECT_EQ(xlsx::read(handmade(R"(<row r="1"><c r="A1"><v>1</v></c></row><row r="9"><c r="A9"/></row>)"), small)
                .rows().size(), 1u);
  // Uses the default limits. The sheet stores a single row, so it is the row's number and not the
  // count of stored rows that breaks the bound.
  EXPECT_THROW(xlsx::read(handmade(R"(<row r="1048576"><c r="A1048576"><v>1</v></c></row>)")), xlsx::ReadError);

  // 2 MiB of blanks inside the sheet deflate to a few KiB, and are refused while inflating.
  const std::string bomb = handmade(R"(<row r="1"><c r="A1"><v>1</v></c></row>)" + std::string(2u << 20, ' '));
  // Shows that the package itself is small, so a limit on the size of the file alone would let it
  // pass.
  EXPECT_LT(bomb.size(), 64u << 10);
  try {
    xlsx::read(bomb, small);
    ADD_FAILURE() << "the workbook was inflated past its bound";
  } catch (const xlsx::ReadError& e) {
    // Too much inflated data is reported as not a workbook; TooManyRows is kept for the row bound.
    EXPECT_EQ(e.kind, xlsx::ReadError::Kind::NotWorkbook);
  }
  EXPECT_EQ(xlsx::read(bomb).at(1, 1).number, 1) << "the same file within the default bound";
}

// The import's reading of each cell, written by our writer (and the forms only other programs store, by hand),
// then read back: its text, its amount in cents and its whole number ("error" is a conversion error); and the
// opening balances' reading of the same cell, which forgives currency signs and thousands separators.
TEST(Xlsx, ImportCellRules) {
  struct Case {
    xlsx::Value value;
    const char* text;
    // The amount in cents as printed digits, "none" for a blank cell, or "error".
    const char* cents;
    const char* whole;
    const char* opening;  // the opening balances' reading: the number, "none", or the row's reason
  };
  // Cents round an exact half to the even neighbour: 0.125 is 12.5 cents and gives 12, 0.375 is
  // 37.5 and gives 38. Whole numbers drop the fraction towards zero, so -2.5 gives -2. For opening
  // balances, ￥ and both comma forms are removed first, so "￥1,280.5" reads 1280.5, and a lone "￥"
  // counts as blank. A magnitude of 1e12 is already too large, while 999999999999.5 still passes.
  const Case cases[] = {
      {std::monostate{}, "", "none", "none", "none"},
      {std::string("   "), "", "none", "none", "none"},
      {std::string(" 张记 "), "张记", "error", "error", "「张记」不是数字"},
      {13800000000.0, "13800000000", "error", "error", "13800000000"},  // beyond the bounds of money and counts
      {std::string("13.0"), "13", "1300", "13", "13"},
      {13.0, "13", "1300", "13", "13"},
      {2.5, "2.5", "250", "2", "2.5"},
      {-2.5, "-2.5", "-250", "-2", "-2.5"},
      {std::string(" 4.5 "), "4.5", "450", "4", "4.5"},
      {0.125, "0.125", "12", "0", "0.125"},
      {0.375, "0.375", "38", "0", "0.375"},
      {std::string("1e3"), "1e3", "100000", "1000", "1000"},
      {1e20, "1e+20", "error", "error", "「1e+20」大得不像话，核一下是不是多打了几个 0"},
      {std::string("￥1,280.5"), "￥1,280.5", "error", "error", "1280.5"},
      {std::string(" ¥ 1，280 "), "¥ 1，280", "error", "error", "1280"},
      {std::string("1e400"), "1e400", "error", "error", "「1e400」不是有效数字"},
      {std::string("nan"), "nan", "error", "error", "「nan」不是有效数字"},
      {std::string("0x10"), "0x10", "error", "error", "「0x10」不是数字"},
      {std::string("-1e12"), "-1e12", "error", "error", "「-1e12」大得不像话，核一下是不是多打了几个 0"},
      {999999999999.5, "999999999999.5", "error", "error", "999999999999.5"},
      {std::string("abc"), "abc", "error", "error", "「abc」不是数字"},
      {std::string("￥"), "￥", "error", "error", "none"},
      {true, "TRUE", "error", "error", "none"},
      {false, "FALSE", "error", "error", "none"},
  };
  xlsx::SheetData data{"S", {}, {}};
  // One row per case in column 1, so case i is read back at row i + 1.
  for (const auto& c : cases) data.rows.push_back({c.value});
  const xlsx::Sheet sheet = xlsx::read(xlsx::write({data}));
  // Takes the reading as a callable so that cents and whole numbers share one conversion. An empty
  // optional shows as "none", which keeps a blank cell apart from one that failed.
  auto shown = [](auto read) -> std::string {
    try {
      auto v = read();
      return v ? std::to_string(*v) : "none";
    } catch (const xlsx::CellError&) {
      return "error";
    }
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const xlsx::Cell& cell = sheet.at(i + 1, 1);
    SCOPED_TRACE("row " + std::to_string(i + 1) + " " + std::string(cases[i].text));
    EXPECT_EQ(xlsx::cell_text(cell), cases[i].text);
    EXPECT_EQ(shown([&] { return xlsx::cell_cents(cell); }), cases[i].cents);
    EXPECT_EQ(shown([&] { return xlsx::cell_whole(cell); }), cases[i].whole);
    const xlsx::OpeningNumber n = xlsx::opening_number(cell);
    // The row's reason comes first, then "none" for no value, and only then the number. The value
    // is read only after both other outcomes are ruled out.
    std::string opening = n.error;
    if (opening.empty() && !n.value) opening = "none";
    if (opening.empty()) {
      char buf[40];
      // 15 significant digits print 999999999999.5 in full and leave no rounding noise behind
      // 1280.5.
      std::snprintf(buf, sizeof buf, "%.15g", *n.value);
      opening = buf;
    }
    EXPECT_EQ(opening, cases[i].opening);
  }

  // Stored digits other writers leave: a real with a zero fraction, an exponent, and a formula's text result.
  const xlsx::Sheet other = xlsx::read(handmade(
      R"(<row r="1"><c r="A1"><v>13.0</v></c><c r="B1"><v>1.38E+10</v></c><c r="C1" t="str"><v> 7.0 </v></c></row>)"));
  EXPECT_EQ(xlsx::cell_text(other.at(1, 1)), "13");
  EXPECT_EQ(xlsx::cell_text(other.at(1, 2)), "13800000000");
  // A formula's text result follows the same rules as typed text: blanks trimmed and the zero
  // fraction dropped, so " 7.0 " gives "7", and 7 as a whole number.
  EXPECT_EQ(xlsx::cell_text(other.at(1, 3)), "7");
  EXPECT_EQ(xlsx::cell_whole(other.at(1, 3)), 7);
}
