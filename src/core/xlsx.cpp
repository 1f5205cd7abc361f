/*
 * Writes sheets to xlsx bytes with libxlsxwriter, and reads the active sheet of a workbook with
 * libzip and pugixml. Writing goes through a temporary file that is read back whole. Reading
 * follows the package's own links: the root relationships name the workbook, the workbook names
 * the active sheet's relationship id, and the workbook's relationships give the paths of the sheet
 * and the shared strings. The strings are loaded before the cells, which refer to them by index.
 * One Archive serves all these entries, so its inflation bound covers their total.
 */
#include "core/xlsx.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include <pugixml.hpp>
#include <xlsxwriter.h>
#include <zip.h>

#include "platform/files.h"

namespace pellory::xlsx {

namespace fs = std::filesystem;

// ---- Writing ----

namespace {

// A file name reserved under the temp folder, removed when this goes out of scope. The writer only writes files.
class TempFile {
 public:
  TempFile() : path_(platform::create_unique_file(fs::temp_directory_path(), "pellory-xlsx-").string()) {}
  ~TempFile() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Turns the library's return codes into exceptions, which leave write() through its guards.
void check(lxw_error e, const char* what) {
  if (e != LXW_NO_ERROR) throw std::runtime_error(std::string(what) + ": " + lxw_strerror(e));
}

}  // namespace

std::string write(const std::vector<SheetData>& sheets) {
  // Declared outside the block below, so the file outlives the workbook and is still there to be
  // read back.
  TempFile file;
  {
    lxw_workbook* wb = workbook_new(file.path().c_str());
    if (!wb) throw std::runtime_error("cannot start a workbook");
    // Closing is also what frees the workbook, so a throw while filling it still has to close it;
    // the result is dropped on that path.
    std::unique_ptr<lxw_workbook, void (*)(lxw_workbook*)> guard(wb, [](lxw_workbook* w) { workbook_close(w); });
    for (const auto& sheet : sheets) {
      // A null name lets the library number the sheet itself.
      lxw_worksheet* ws = workbook_add_worksheet(wb, sheet.name.empty() ? nullptr : sheet.name.c_str());
      if (!ws) throw std::runtime_error("cannot add the sheet '" + sheet.name + "'");
      for (size_t c = 0; c < sheet.widths.size(); ++c)
        check(worksheet_set_column(ws, static_cast<lxw_col_t>(c), static_cast<lxw_col_t>(c), sheet.widths[c], nullptr),
              "column width");
      for (size_t r = 0; r < sheet.rows.size(); ++r) {
        for (size_t c = 0; c < sheet.rows[r].size(); ++c) {
          const auto row = static_cast<lxw_row_t>(r);
          const auto col = static_cast<lxw_col_t>(c);
          const Value& v = sheet.rows[r][c];
          // A value of none of these three types writes no cell. Rows and columns count from 0
          // here, but from 1 in Sheet::at.
          if (auto* s = std::get_if<std::string>(&v))
            check(worksheet_write_string(ws, row, col, s->c_str(), nullptr), "text cell");
          else if (auto* d = std::get_if<double>(&v))
            check(worksheet_write_number(ws, row, col, *d, nullptr), "number cell");
          else if (auto* b = std::get_if<bool>(&v))
            check(worksheet_write_boolean(ws, row, col, *b ? 1 : 0, nullptr), "boolean cell");
        }
      }
    }
    // Released first, so that the guard does not close it a second time; the file is written only
    // during this call, hence the check of its result.
    lxw_error e = workbook_close(guard.release());
    check(e, "writing the workbook");
  }
  std::ifstream in(file.path(), std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// ---- Reading ----

namespace {

[[noreturn]] void not_workbook(const std::string& why) { throw ReadError(ReadError::Kind::NotWorkbook, why); }

// The archive, with a running count of the bytes inflated from it.
class Archive {
 public:
  // The buffer is not copied, so the bytes must stay valid for as long as the Archive lives.
  Archive(std::string_view bytes, size_t max_inflated) : left_(max_inflated) {
    zip_error_t err;
    zip_error_init(&err);
    zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
    if (!src) not_workbook("cannot read the buffer");
    zip_ = zip_open_from_source(src, ZIP_RDONLY, &err);
    zip_error_fini(&err);
    if (!zip_) {
      // The archive takes over the source only when opening succeeds; after a failure it still has
      // to be freed here.
      zip_source_free(src);
      not_workbook("not a zip archive");
    }
  }
  ~Archive() {
    // Discarding closes the archive without trying to write anything back.
    if (zip_) zip_discard(zip_);
  }
  // A copy would discard the same handle twice.
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;

  bool has(const std::string& name) const { return zip_name_locate(zip_, name.c_str(), 0) >= 0; }

  // The entry inflated; the bound counts what actually comes out, whatever the archive declares.
  std::string entry(const std::string& name) {
    zip_int64_t index = zip_name_locate(zip_, name.c_str(), 0);
    if (index < 0) not_workbook("missing entry " + name);
    zip_file_t* f = zip_fopen_index(zip_, static_cast<zip_uint64_t>(index), 0);
    if (!f) not_workbook("cannot open entry " + name);
    std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> guard(f, zip_fclose);
    std::string out;
    char buf[64 * 1024];
    for (;;) {
      zip_int64_t n = zip_fread(f, buf, sizeof buf);
      if (n < 0) not_workbook("cannot inflate entry " + name);
      if (n == 0) break;
      // Tested before the chunk is appended, so the output stays within the bound. With 100000
      // bytes left, a full chunk of 65536 leaves 34464, and a second full one is refused.
      if (static_cast<size_t>(n) > left_) not_workbook("the workbook inflates beyond the bound");
      left_ -= static_cast<size_t>(n);
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }

 private:
  zip_t* zip_ = nullptr;
  size_t left_;
};

// Parses inside `text` itself: the buffer is changed, and the document points into it, so it must
// outlive the document. The extra flag keeps text that is only white space, as in a cell holding a
// single blank, which the default would drop.
void parse(pugi::xml_document& doc, std::string& text, const std::string& name) {
  auto result = doc.load_buffer_inplace(text.data(), text.size(), pugi::parse_default | pugi::parse_ws_pcdata_single);
  if (!result) not_workbook("bad XML in " + name);
}

// The local part of an element name ("x:sheet" → "sheet"), since a namespace prefix is allowed anywhere.
std::string_view local(const char* name) {
  std::string_view n(name);
  auto colon = n.find(':');
  return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

// Gives an empty node when nothing matches. pugixml treats that as a node without children, so
// calls can be nested without a check at each level.
pugi::xml_node child(pugi::xml_node node, std::string_view name) {
  for (auto c : node.children())
    if (c.type() == pugi::node_element && local(c.name()) == name) return c;
  return {};
}

template <typename Fn>
void each_child(pugi::xml_node node, std::string_view name, Fn fn) {
  for (auto c : node.children())
    if (c.type() == pugi::node_element && local(c.name()) == name) fn(c);
}

// An attribute by local name ("r:id" and "id" alike when asked for `id` with `prefixed`).
pugi::xml_attribute attr(pugi::xml_node node, std::string_view name, bool prefixed = false) {
  for (auto a : node.attributes()) {
    std::string_view n(a.name());
    if (n == name) return a;
    // The colon test makes sure a whole prefix was cut off: "r:id" matches "id", but "grid" does
    // not.
    if (prefixed && n.size() > name.size() && n.substr(n.size() - name.size()) == name &&
        n[n.size() - name.size() - 1] == ':')
      return a;
  }
  return {};
}

// The text of a string item: its <t>, or the <t> of its runs, phonetic runs left out.
std::string item_text(pugi::xml_node si) {
  std::string out;
  for (auto c : si.children()) {
    if (c.type() != pugi::node_element) continue;
    auto n = local(c.name());
    if (n == "t") out += c.text().get();
    else if (n == "r")
      if (auto t = child(c, "t")) out += t.text().get();
  }
  return out;
}

// Path of a relationship target, relative to the folder of the part that names it.
std::string resolve(const std::string& base_dir, const std::string& target) {
  // A leading slash means the package root; entry names in the archive carry no such slash.
  if (!target.empty() && target[0] == '/') return target.substr(1);
  std::vector<std::string> parts;
  std::string joined = base_dir + target;
  size_t pos = 0;
  while (pos <= joined.size()) {
    size_t slash = joined.find('/', pos);
    std::string seg = joined.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
    if (seg == "..") {
      // A ".." above the root is ignored.
      if (!parts.empty()) parts.pop_back();
    } else if (!seg.empty() && seg != ".") {
      parts.push_back(seg);
    }
    if (slash == std::string::npos) break;
    pos = slash + 1;
  }
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : "/") + p;
  return out;
}

// "BC12" → column 55, row 12; false when the reference is not of that form.
bool cell_ref(std::string_view ref, size_t& col, size_t& row) {
  size_t i = 0;
  col = 0;
  while (i < ref.size() && std::isalpha(static_cast<unsigned char>(ref[i]))) {
    // Letters are digits in base 26 running from 1 to 26: B is 2, then C gives 2 * 26 + 3 = 55.
    col = col * 26 + static_cast<size_t>(std::toupper(static_cast<unsigned char>(ref[i])) - 'A' + 1);
    // A fourth letter is refused, which also keeps col small.
    if (++i > 3) return false;
  }
  if (i == 0) return false;
  row = 0;
  auto [end, ec] = std::from_chars(ref.data() + i, ref.data() + ref.size(), row);
  // Trailing characters and row 0 are refused; callers subtract 1 from the row and column they
  // get.
  return ec == std::errc() && end == ref.data() + ref.size() && row > 0;
}

// Accepts plain digits only, without sign or blanks. Text that does not start with a digit leaves
// `out` as it was.
bool read_index(const char* text, size_t& out) {
  std::string_view s(text);
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

}  // namespace

// Positions count from 1. Rows are only as long as their last filled cell, so anything outside
// yields one shared empty cell instead of an error.
const Cell& Sheet::at(size_t row, size_t col) const {
  static const Cell kEmpty;
  if (row == 0 || col == 0 || row > rows_.size()) return kEmpty;
  const auto& r = rows_[row - 1];
  return col > r.size() ? kEmpty : r[col - 1];
}

// Throws ReadError for a package it cannot follow or a sheet with too many rows, while columns
// past the limit are just left out.
Sheet read(std::string_view bytes, const ReadLimits& limits) {
  Archive zip(bytes, limits.max_inflated);

  // The workbook part, from the package relationships (the usual place when they do not say).
  std::string workbook_path = "xl/workbook.xml";
  if (zip.has("_rels/.rels")) {
    std::string rels = zip.entry("_rels/.rels");
    pugi::xml_document doc;
    parse(doc, rels, "_rels/.rels");
    each_child(child(doc, "Relationships"), "Relationship", [&](pugi::xml_node r) {
      std::string_view type = attr(r, "Type").value();
      // Only the end of the type is compared, because the part in front differs between the
      // variants of the format.
      if (type.size() >= 14 && type.substr(type.size() - 14) == "officeDocument")
        workbook_path = resolve("", attr(r, "Target").value());
    });
  }
  // "xl/workbook.xml" splits into "xl/" and "workbook.xml", which makes the relationships path
  // "xl/_rels/workbook.xml.rels". Without a slash rfind gives npos, and adding 1 wraps to 0, so
  // the folder is empty.
  const std::string workbook_dir = workbook_path.substr(0, workbook_path.rfind('/') + 1);
  const std::string rels_path = workbook_dir + "_rels/" + workbook_path.substr(workbook_dir.size()) + ".rels";

  // The active sheet's relationship id.
  std::string sheet_rid;
  {
    std::string text = zip.entry(workbook_path);
    pugi::xml_document doc;
    parse(doc, text, workbook_path);
    auto wb = child(doc, "workbook");
    size_t active = 0;
    // activeTab counts from 0 in sheet order; a missing one leaves the first sheet, as does one
    // past the end below.
    if (auto view = child(child(wb, "bookViews"), "workbookView"))
      if (auto a = attr(view, "activeTab")) read_index(a.value(), active);
    std::vector<std::string> ids;
    each_child(child(wb, "sheets"), "sheet", [&](pugi::xml_node s) { ids.emplace_back(attr(s, "id", true).value()); });
    if (ids.empty()) not_workbook("no sheet");
    sheet_rid = ids[active < ids.size() ? active : 0];
  }

  // Where the sheet and the shared strings are.
  std::string sheet_path, strings_path;
  {
    std::string text = zip.entry(rels_path);
    pugi::xml_document doc;
    parse(doc, text, rels_path);
    each_child(child(doc, "Relationships"), "Relationship", [&](pugi::xml_node r) {
      std::string_view type = attr(r, "Type").value();
      std::string target = resolve(workbook_dir, attr(r, "Target").value());
      if (attr(r, "Id").value() == sheet_rid) sheet_path = target;
      if (type.size() >= 13 && type.substr(type.size() - 13) == "sharedStrings") strings_path = target;
    });
    if (sheet_path.empty()) not_workbook("the active sheet has no part");
  }

  Sheet out;
  // These are views of strings owned by out.texts_, so that container must not move its elements
  // as it grows.
  std::vector<std::string_view> shared;
  // A workbook may have no shared strings; a cell that refers to one is then refused by the index
  // check.
  if (!strings_path.empty() && zip.has(strings_path)) {
    std::string text = zip.entry(strings_path);
    pugi::xml_document doc;
    parse(doc, text, strings_path);
    each_child(child(doc, "sst"), "si", [&](pugi::xml_node si) { shared.push_back(out.texts_.emplace_back(item_text(si))); });
  }

  std::string text = zip.entry(sheet_path);
  pugi::xml_document doc;
  parse(doc, text, sheet_path);
  size_t row_no = 0;
  each_child(child(child(doc, "worksheet"), "sheetData"), "row", [&](pugi::xml_node row) {
    // Row numbers are optional: after row 5, a row without one is row 6. A stated 0 is refused,
    // since row_no - 1 is used as an index below.
    if (auto r = attr(row, "r")) {
      if (!read_index(r.value(), row_no) || row_no == 0) not_workbook("bad row number");
    } else {
      ++row_no;
    }
    size_t col_no = 0;
    each_child(row, "c", [&](pugi::xml_node c) {
      // The reference sets the column, and a cell without one follows its predecessor. The row
      // part is checked for form only; the number of the enclosing row decides the place.
      if (auto ref = attr(c, "r")) {
        size_t ref_row = 0;
        if (!cell_ref(ref.value(), col_no, ref_row)) not_workbook("bad cell reference");
      } else {
        ++col_no;
      }
      // Returns from the lambda only, so this cell is skipped and the row goes on.
      if (col_no > limits.max_columns) return;
      Cell cell;
      std::string_view type = attr(c, "t").value();
      auto v = child(c, "v");
      if (type == "inlineStr") {
        cell.type = CellType::Text;
        cell.text = out.texts_.emplace_back(item_text(child(c, "is")));
      } else if (!v) {
        // A cell without a value, such as one that is only formatted, adds neither a row nor a
        // column.
        return;
      } else if (type == "s") {
        size_t index = 0;
        if (!read_index(v.text().get(), index) || index >= shared.size()) not_workbook("bad shared string index");
        cell.type = CellType::Text;
        cell.text = shared[index];
      } else if (type == "b") {
        cell.type = CellType::Bool;
        cell.boolean = std::strcmp(v.text().get(), "1") == 0 || std::strcmp(v.text().get(), "true") == 0;
      } else if (type == "str" || type == "e" || type == "d") {
        // Formula results, error codes and ISO dates stay text as written.
        cell.type = CellType::Text;
        cell.text = out.texts_.emplace_back(v.text().get());
      } else {
        std::string_view digits(v.text().get());
        char* end = nullptr;
        std::string copy(digits);
        double d = std::strtod(copy.c_str(), &end);
        if (copy.empty() || end != copy.c_str() + copy.size()) not_workbook("bad number");
        cell.type = CellType::Number;
        cell.number = d;
        // The number's original spelling is kept beside the double, so "1.10" can still be shown
        // as such.
        cell.text = out.texts_.emplace_back(copy);
      }
      // Reached only by cells with content, so empty rows past the limit do no harm. It comes
      // before the resize, so that a huge row number cannot force a huge allocation.
      if (row_no > limits.max_rows) throw ReadError(ReadError::Kind::TooManyRows, "too many rows");
      // Gaps are filled with empty rows and cells: if C4 comes first, there are four rows, and the
      // fourth has three cells. A repeated reference overwrites the earlier cell.
      if (out.rows_.size() < row_no) out.rows_.resize(row_no);
      auto& cells = out.rows_[row_no - 1];
      if (cells.size() < col_no) cells.resize(col_no);
      cells[col_no - 1] = cell;
    });
  });
  return out;
}

}  // namespace pellory::xlsx
