// Customers and products from a spreadsheet: the template to fill in, and the import, where a row whose name is
// already stored updates that record and any other row creates one with a generated code.
#include <map>
#include <set>
#include <variant>

#include "core/http/errors.h"
#include "core/security.h"
#include "core/services/numbering.h"
#include "core/text.h"
#include "core/xlsx_cells.h"
#include "modules/imports/internal.h"

namespace pellory::modules::imports {

using http::HttpError;
using http::json;

namespace {

// 10 × 1024 × 1024 bytes; a file of exactly this size is still accepted.
constexpr size_t kMaxFileBytes = 10'485'760;
// Shortens only the list in the reply; the audit entry and the message give the full number.
constexpr size_t kMaxErrorsListed = 20;

// A stored value: text, a whole number, or null.
using Stored = std::variant<std::monostate, std::string, int64_t>;

// The lists run in parallel: `sizes[i]` belongs to `headers[i]`, and `columns[i]` to `headers[i +
// 1]` because the name is handled apart. Products end with `is_returnable`, a column without a
// header whose value is derived. Table and column names are pasted into SQL, so they must remain
// fixed text.
struct ImportKind {
  const char* kind;
  const char* table;
  const char* code_prefix;
  const char* action;
  std::vector<const char*> headers;  // IMPORT_HEADERS, in column order
  std::vector<const char*> columns;  // the stored column of each header after the name
  std::vector<size_t> sizes;         // characters each header's column holds (0: a number)
};

// The pointer refers to a static table and stays valid after the call; an unknown kind gives null,
// which both handlers turn into a 404.
const ImportKind* import_kind(const std::string& kind) {
  static const ImportKind kinds[] = {
      {"customers", "customer", "C", "Excel导入客户",
       {"客户名称*", "区域", "类型", "电话", "地址", "结算方式", "授信额度(元)", "备注"},
       {"region", "ctype", "phone", "address", "settle_type", "credit_limit", "remark"},
       {60, 30, 20, 30, 200, 20, 0, 200}},
      {"products", "product", "P", "Excel导入产品",
       {"产品名称*", "品类", "规格", "单位", "标准价(元)", "默认押金(元)", "包装容器", "水票张数", "安全线", "备注"},
       {"category", "spec", "unit", "standard_price", "default_deposit", "container", "ticket_qty", "safety_stock",
        "remark", "is_returnable"},
       {60, 30, 30, 10, 0, 0, 30, 0, 0, 200}},
  };
  for (const auto& k : kinds)
    if (kind == k.kind) return &k;
  return nullptr;
}

// Reads the cells of one row by column number (from 1); a failed number names its column and text.
class RowReader {
 public:
  // Keeps references to the sheet and the kind, so both must outlive the reader.
  RowReader(const xlsx::Sheet& sheet, size_t row, const ImportKind& kind) : sheet_(sheet), row_(row), kind_(kind) {}

  std::string text(size_t col) const { return xlsx::cell_text(sheet_.at(row_, col)); }
  // The cell's text within its column's size, as the forms bound it.
  std::string bounded(size_t col) const {
    std::string t = text(col);
    // Columns count from 1, the lists from 0. A size of 0 would refuse any filled cell, so bounded
    // is only for text columns; number columns go through cents_or and whole_or.
    if (const size_t max = kind_.sizes[col - 1]; text::char_count(t) > max) {
      std::string header = kind_.headers[col - 1];
      // The star marking a required column is dropped for the message: "客户名称*" is shown as "客户名称".
      if (header.back() == '*') header.pop_back();
      throw Failed{header + "不能超过 " + std::to_string(max) + " 个字"};
    }
    return t;
  }
  // An empty cell becomes the fallback, or null when the fallback is a null pointer.
  Stored text_or(size_t col, const char* fallback) const {
    std::string t = bounded(col);
    if (!t.empty()) return t;
    return fallback ? Stored(std::string(fallback)) : Stored();
  }
  // The fallback stands in when the cell yields no value; a cell that is not a number throws
  // instead.
  int64_t cents_or(size_t col, int64_t fallback) const {
    return number(col, [&](const xlsx::Cell& c) { return xlsx::cell_cents(c).value_or(fallback); });
  }
  int64_t whole_or(size_t col, int64_t fallback) const {
    return number(col, [&](const xlsx::Cell& c) { return xlsx::cell_whole(c).value_or(fallback); });
  }
  // A number read from `col` that may not be negative, refused as the product form refuses it.
  int64_t non_negative(size_t col, int64_t v) const {
    if (v < 0) throw Failed{std::string(kind_.headers[col - 1]) + "「" + text(col) + "」不能小于 0"};
    return v;
  }

  // Why the row's cell failed, naming its column and its text.
  struct Failed {
    std::string why;
  };

 private:
  template <typename Fn>
  int64_t number(size_t col, Fn read) const {
    // Turns the reader's CellError into Failed, the one type import_sheet catches per row, so a
    // bad cell costs its row and not the whole import.
    try {
      return read(sheet_.at(row_, col));
    } catch (const xlsx::CellError& e) {
      throw Failed{std::string(kind_.headers[col - 1]) + "「" + e.what() +
                   "」 这格填的不是数，检查一下价格/张数/安全线"};
    }
  }
  const xlsx::Sheet& sheet_;
  size_t row_;
  const ImportKind& kind_;
};

// The order must match `columns` of the customers kind, because the values are bound by position.
// Sheet columns start at 2, since 1 is the name.
std::vector<Stored> customer_values(const RowReader& r) {
  return {r.text_or(2, nullptr), r.text_or(3, "水店"),  r.text_or(4, nullptr), r.text_or(5, nullptr),
          r.text_or(6, "现结"),  r.cents_or(7, 0),      r.text_or(8, nullptr)};
}

std::vector<Stored> product_values(const RowReader& r) {
  const std::string container = r.text(7);
  // Returnable means the text contains 桶 but not 一次: "塑料桶" gives 1, while "一次性桶", "纸箱" and an
  // empty cell give 0.
  const bool returnable = container.find("桶") != std::string::npos && container.find("一次") == std::string::npos;
  return {r.text_or(2, "桶装水"),
          r.text_or(3, nullptr),
          r.text_or(4, "桶"),
          r.non_negative(5, r.cents_or(5, 0)),
          r.non_negative(6, r.cents_or(6, 0)),
          r.text_or(7, nullptr),
          r.non_negative(8, r.whole_or(8, 1)),
          r.whole_or(9, 0),
          r.text_or(10, nullptr),
          int64_t{returnable ? 1 : 0}};
}

// Null is bound explicitly. The import reuses its statements, and a reset keeps earlier bindings,
// so a skipped parameter would carry over the previous row's value.
void bind_value(db::Stmt& q, int i, const Stored& v) {
  if (auto* s = std::get_if<std::string>(&v)) q.bind(i, *s);
  else if (auto* n = std::get_if<int64_t>(&v)) q.bind(i, *n);
  else q.bind(i);
}

// With " = ?" and ", " the names spec and unit become "spec = ?, unit = ?"; with an empty `each`
// the result is a plain column list.
std::string join(const std::vector<const char*>& names, const char* each, const char* sep) {
  std::string out;
  for (const char* n : names) out += (out.empty() ? "" : sep) + std::string(n) + each;
  return out;
}

xlsx::Sheet uploaded_sheet(http::Request& req) {
  const std::string* file = req.file("file");
  if (!file) throw http::ValidationError({"body", "file"}, "必填");
  if (file->size() > kMaxFileBytes) throw HttpError(400, "文件太大了（超过 10 MB），确认一下是不是选错了文件");
  try {
    return xlsx::read(*file);
  } catch (const xlsx::ReadError& e) {
    // Too many rows gets its own message, which repeats the limit as text; every other read
    // failure is reported as a wrong format.
    if (e.kind == xlsx::ReadError::Kind::TooManyRows)
      throw HttpError(400, "表里的行太多了（超过 20000 行），确认一下是不是选错了文件");
    throw HttpError(400, "读不了这个文件：请用 .xlsx 格式（Excel 里「另存为 → Excel 工作簿」）");
  }
}

}  // namespace

http::Reply download_template(http::Request& req) {
  const ImportKind* k = import_kind(req.path_param("kind"));
  if (!k) throw HttpError(404, "模板类型不对");
  xlsx::SheetData sheet{"Sheet1", std::vector<double>(k->headers.size(), 14), {{}}};
  // Writes the header row alone, stars included. import_sheet recognises this row and skips it
  // when the filled template comes back.
  for (const char* h : k->headers) sheet.rows[0].emplace_back(std::string(h));
  http::Reply r;
  r.body = xlsx::write({sheet});
  r.content_type = xlsx::kMediaType;
  r.headers.emplace_back("Content-Disposition", "attachment; filename=\"" + std::string(k->kind) + "_template.xlsx\"");
  return r;
}

// Reads the file, then updates or creates one record per named row and collects the faulty rows as
// messages. The upload is parsed before the writer session opens, so an unreadable file never
// takes the writer's turn.
http::Reply import_sheet(http::Request& req) {
  auto u = security::require(req, "master");
  const ImportKind* k = import_kind(req.path_param("kind"));
  if (!k) throw HttpError(404, "导入类型不对");
  const xlsx::Sheet sheet = uploaded_sheet(req);
  const bool products = std::string(k->kind) == "products";
  const std::string table = k->table;

  db::Session s = db::Session::writer();
  // Rows match the records stored before the import began: rows of the same file never see each other.
  std::map<std::string, long long> stored;
  {
    // Descending ids let later assignments overwrite earlier ones, so of several records with one
    // name the lowest id wins: with ids 9 and 4, id 4 is updated.
    auto q = s.prepare("SELECT name, id FROM " + table + " ORDER BY id DESC");
    while (q.executeStep()) stored[q.getColumn(0).getString()] = q.getColumn(1).getInt64();
  }
  long long sort_order = 0;
  if (products) {
    // Read once before the loop, so all products created in one import share this position, one
    // above the highest stored.
    auto q = s.prepare("SELECT coalesce(max(sort_order), 0) + 1 FROM product");
    q.executeStep();
    sort_order = q.getColumn(0).getInt64();
  }

  std::string placeholders = "?, ?";
  // Two marks for name and code plus one per column make 9 for customers; products have 10 columns
  // and sort_order, which makes 13.
  for (size_t i = 0; i < k->columns.size() + (products ? 1 : 0); ++i) placeholders += ", ?";
  auto insert = s.prepare("INSERT INTO " + table + " (name, code, " + join(k->columns, "", ", ") +
                          (products ? ", sort_order" : "") + ") VALUES (" + placeholders + ")");
  // Name, code and sort_order are not in the SET list, so a matched record keeps them.
  auto update = s.prepare("UPDATE " + table + " SET " + join(k->columns, " = ?", ", ") + " WHERE id = ?");

  long long created = 0, updated = 0;
  std::vector<std::string> errors;
  std::set<std::string> issued;
  for (size_t row = 1; row <= sheet.rows().size(); ++row) {
    RowReader r(sheet, row, *k);
    const std::string name = r.text(1);
    // A row without a name is passed over silently: it is neither counted nor listed as an error.
    if (name.empty()) continue;
    // Only the first row can be a header. Without this test the template's own titles would be
    // imported as a record.
    if (row == 1 && (name.find("名称") != std::string::npos || name.find('*') != std::string::npos)) continue;
    std::vector<Stored> values;
    try {
      // Called only for its length check on the name; inside the try, a name that is too long is
      // reported like any other bad cell.
      r.bounded(1);
      values = products ? product_values(r) : customer_values(r);
    } catch (const RowReader::Failed& f) {
      errors.push_back("第 " + std::to_string(row) + " 行「" + name + "」：" + f.why);
      continue;
    }
    if (auto it = stored.find(name); it != stored.end()) {
      // Every listed column is written, so an empty cell replaces the stored value with its
      // fallback or null. The id follows the values, as parameter 8 for customers and 11 for
      // products.
      for (size_t i = 0; i < values.size(); ++i) bind_value(update, static_cast<int>(i) + 1, values[i]);
      update.bind(static_cast<int>(values.size()) + 1, static_cast<int64_t>(it->second));
      update.exec();
      update.reset();
      ++updated;
      continue;
    }
    const std::string code = services::next_code(s, table, k->code_prefix, issued);
    // Remembers the codes given out in this import, which are passed to next_code for each later
    // new row.
    issued.insert(code);
    insert.bind(1, name);
    insert.bind(2, code);
    // Name and code take parameters 1 and 2, so the values start at 3; for products sort_order
    // then lands on 13.
    for (size_t i = 0; i < values.size(); ++i) bind_value(insert, static_cast<int>(i) + 3, values[i]);
    if (products) insert.bind(static_cast<int>(values.size()) + 3, static_cast<int64_t>(sort_order));
    insert.exec();
    insert.reset();
    ++created;
  }

  // Taken before the list is shortened: with 35 faulty rows the reply lists 20, while the message
  // and the audit entry say 35.
  const size_t n = errors.size();
  services::audit(s, u.sub, k->action, k->kind, std::nullopt,
                  "新增" + std::to_string(created) + " 更新" + std::to_string(updated) + " 出错" + std::to_string(n));
  // One commit covers all rows. Rows with bad cells are merely skipped, but an exception from a
  // database call leaves before this point and none of the rows are committed.
  s.commit();
  if (errors.size() > kMaxErrorsListed) errors.resize(kMaxErrorsListed);
  std::string message = "导入完成：新增 " + std::to_string(created) + "，更新 " + std::to_string(updated);
  if (n) message += "，" + std::to_string(n) + " 行有问题已跳过";
  return http::ok({{"created", created}, {"updated", updated}, {"errors", errors}}, message);
}

}  // namespace pellory::modules::imports
