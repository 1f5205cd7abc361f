// The opening from a spreadsheet: the template, the preview that reads a filled one and writes nothing, and the
// commit of the rows the preview answered (with the stock on hand, when the screen sends it).
#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "core/http/errors.h"
#include "core/numbers.h"
#include "core/services/numbering.h"
#include "core/text.h"
#include "core/xlsx_cells.h"
#include "modules/opening/internal.h"

namespace pellory::modules::opening {

using http::HttpError;
using http::json;
using http::Type;

namespace {

// Carries debts and container counts from a workbook into the books in three requests.
// download_template writes the headers, preview finds the columns again by those header texts and
// answers rows and problems from a reader session, and import_rows books rows sent back as JSON in
// one writer session with one commit. Nothing is kept between the requests, so import_rows repeats
// the checks for duplicates, negative debts and size itself. Both sides put a row into Figures and
// ask beyond_bounds, with default deposits looked up for the same trimmed container names.
constexpr size_t kMaxFileBytes = 10'485'760;
// The figure is written out again in kTooManyRows, so the two change together.
constexpr size_t kMaxRows = 20'000;
constexpr const char* kTooManyRows = "表里的行太多了（超过 20000 行），确认一下是不是选错了文件";
constexpr double kWidth = 18;

bool has(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }
// Compares bytes, which also works for the multi-byte full-width ending. The size test comes first
// because the unsigned subtraction would wrap around for a text shorter than the ending.
bool ends_with(const std::string& s, const std::string& end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// Takes at most the first `first` items and gives no sign that more were left: seven names with a
// limit of 5 show five.
std::string joined(const std::vector<std::string>& items, size_t first, const char* sep) {
  std::string out;
  for (size_t i = 0; i < items.size() && i < first; ++i) out += (i ? sep : "") + items[i];
  return out;
}

// A number as a person typed it back in a row's reason: 2.5, -3, 1280.5.
std::string shown(double v) { return text::general(v); }

xlsx::Sheet uploaded_sheet(http::Request& req) {
  const std::string* file = req.file("file");
  if (!file) throw http::ValidationError({"body", "file"}, "必填");
  // The limit is 10 × 1024 × 1024 bytes and is tested before the workbook is parsed. The message
  // names it again as 10 MB.
  if (file->size() > kMaxFileBytes)
    throw HttpError(400, "文件太大了（超过 10 MB）。期初只有客户名和几个数字，正常几十 KB 就够；确认一下是不是选错了文件");
  try {
    return xlsx::read(*file);
  } catch (const xlsx::ReadError& e) {
    if (e.kind == xlsx::ReadError::Kind::TooManyRows) throw HttpError(400, kTooManyRows);
    throw HttpError(400, "读不了这个文件：请用 .xlsx 格式（Excel 里「另存为 → Excel 工作簿」）");
  }
}

// Per container: the default deposit of the first returnable product holding it (0 without one).
std::map<std::string, long long> default_deposits(db::Session& s, const std::vector<std::string>& containers) {
  std::map<std::string, long long> out;
  auto q = s.prepare(
      "SELECT coalesce(default_deposit, 0) FROM product WHERE is_returnable = 1 "
      "AND coalesce(nullif(container, ''), name) = ? ORDER BY id LIMIT 1");
  for (const auto& c : containers) {
    q.bind(1, c);
    out[c] = q.executeStep() ? q.getColumn(0).getInt64() : 0;
    // SQLite refuses a new binding on a statement that has been stepped and not reset, so the
    // reset must come before the next container.
    q.reset();
  }
  return out;
}

// A row's figure failed: the reason stops reading the row.
struct RowFailed {
  std::string reason;
};

// A cell with neither an error nor a value counts as 0. An unreadable one throws RowFailed, which
// preview catches row by row, so the other rows are still read.
double figure(const xlsx::Cell& cell) {
  xlsx::OpeningNumber n = xlsx::opening_number(cell);
  if (!n.error.empty()) throw RowFailed{n.error};
  return n.value.value_or(0);
}

// A row's figures as the commit takes them: the debt and the deposit in cents, and the count of each container.
struct Figures {
  long double amount = 0, deposit = 0;
  std::vector<std::pair<std::string, long double>> buckets;
};

std::string yuan_bound() { return std::to_string(http::kMaxMoney / 100) + " 元"; }

// Why the row is too large to be booked, or empty text: the debt and the deposit within the money bound, each count
// within the quantity bound, and the deposit the row puts on each container account (its counts × the row's deposit,
// else the container's default) within the money bound. The preview answers it as the row's reason and the commit
// refuses with it, so a row the preview takes is never refused for its size.
std::string beyond_bounds(const Figures& f, const std::map<std::string, long long>& default_deposits) {
  const auto money = static_cast<long double>(http::kMaxMoney);
  if (std::fabs(f.amount) > money) return "欠货款不能超过 " + yuan_bound();
  if (std::fabs(f.deposit) > money) return "押金单价不能超过 " + yuan_bound();
  std::map<std::string, long double> held;
  for (const auto& [container, count] : f.buckets) {
    if (std::fabs(count) > static_cast<long double>(http::kMaxQty))
      return "「" + container + "」欠桶数不能超过 " + std::to_string(http::kMaxQty);
    // The deposit is rounded to whole cents before it is tested for zero, as preview rounds it in
    // its answer. A typed 0.004 yuan is 0.4 cents, rounds to 0, and so takes the container's
    // default, just as it will at the commit.
    const long long typed = numbers::round_half_even(static_cast<double>(f.deposit));
    const long double unit = typed != 0 ? typed : default_deposits.at(container);
    // The sum grows inside the condition, and only for counts above zero: containers kept for the
    // customer add no deposit. Two columns of one container are added up, so 30 and 10 at 2000
    // cents are tested as 80000.
    if (count > 0 && (held[container] += count * unit) > money)
      return "「" + container + "」押金（欠桶数 × 押金单价）不能超过 " + yuan_bound();
  }
  return {};
}

}  // namespace

http::Reply download_template(http::Request& req) {
  boss(req);
  db::Session s = db::Session::reader();
  std::vector<std::string> containers = containers_in_use(s);
  // A shop with no container yet still gets one container column, so the sheet shows how such a
  // column is headed.
  if (containers.empty()) containers = {"三环桶"};

  const std::vector<double> widths(3 + containers.size(), kWidth);
  xlsx::SheetData fill{"期初欠款欠桶", widths, {{}}};
  xlsx::SheetData help{"怎么填", widths, {{}}};
  // preview finds the columns by parts of these texts, so a change here must be matched there. The
  // deposit headers end in something other than "(只)" in its own brackets, which keeps them from
  // being read as a container column.
  for (const char* h : {"客户名称", "欠货款(元)", "押金(元/只，可留空)"}) fill.rows[0].emplace_back(std::string(h));
  for (const char* h : {"客户名称", "欠货款(元)", "押金(元/只)"}) help.rows[0].emplace_back(std::string(h));
  std::vector<xlsx::Value> zhang = {std::string("张记水站"), 1280.5, 20.0};
  std::vector<xlsx::Value> li = {std::string("李四单位"), 0.0, xlsx::Value{}};
  for (size_t i = 0; i < containers.size(); ++i) {
    fill.rows[0].emplace_back(containers[i] + "(只)");
    help.rows[0].emplace_back(containers[i] + "(只)");
    zhang.emplace_back(i == 0 ? 30.0 : 0.0);
    li.emplace_back(0.0);
  }
  help.rows.push_back(std::move(zhang));
  help.rows.push_back(std::move(li));
  for (const char* line :
       {"怎么填（这张表是说明，不用导）：",
        "1. 客户名称：和「客户资料」里一字不差；系统里没有的会自动新建（编码自动发）。",
        "2. 欠货款(元)：客户现在欠你多少货款，按元填，可以带小数。不欠就填 0 或留空。",
        "3. 押金(元/只)：每只桶该收多少押金。留空就按产品档案里的默认押金算。",
        "4. 各桶型(只)：客户手里还欠你几只这种桶。填整数，不欠就留空。",
        "5. 桶型列不对（系统里没有这个桶）：先去「产品档案」把包装改对，再回来重新下载模板。",
        "6. 只填第一张表「期初欠款欠桶」，填完存成 .xlsx 再导入。",
        "7. 期初只能做一次。漏了的客户之后用「补账」补，不要想着整批重导。"})
    help.rows.push_back({std::string(line)});

  http::Reply r;
  r.body = xlsx::write({fill, help});
  r.content_type = xlsx::kMediaType;
  r.headers.emplace_back("Content-Disposition", "attachment; filename=\"opening_template.xlsx\"");
  return r;
}

// A bad row does not stop the reading: its reason goes into errors as a sentence and into problems
// with the row number, and the rows after it are still tried. Only a file or header that cannot be
// used refuses the whole request.
http::Reply preview(http::Request& req) {
  boss(req);
  db::Session s = db::Session::reader();
  if (!opening_day(s).empty()) throw HttpError(400, kOpened);
  const xlsx::Sheet sheet = uploaded_sheet(req);
  if (sheet.rows().empty()) throw HttpError(400, "这个表是空的");

  // The header names the columns; a container column is any header counted in pieces.
  size_t name_col = 0, amount_col = 0, deposit_col = 0;
  std::vector<std::pair<size_t, std::string>> container_cols;
  const auto& header = sheet.rows()[0];
  // Columns are counted from 1 so that 0 can mean "not found". The first header that matches keeps
  // its place; container columns are all collected.
  for (size_t c = 1; c <= header.size(); ++c) {
    const std::string h = xlsx::cell_text(header[c - 1]);
    if (!name_col && has(h, "客户") && has(h, "名称")) name_col = c;
    if (!amount_col && has(h, "欠货款")) amount_col = c;
    if (!deposit_col && has(h, "押金")) deposit_col = c;
    for (const char* end : {"(只)", "（只）"})
      if (ends_with(h, end)) {
        // Cuts the ending off by its length in bytes: "三环桶(只)" gives "三环桶". A header that is only
        // the ending names no container and is passed over.
        const std::string container = text::trim(h.substr(0, h.size() - std::string(end).size()));
        if (!container.empty()) container_cols.emplace_back(c, container);
        break;
      }
  }
  if (!name_col) throw HttpError(400, "表头不对：找不到「客户名称」这一列。请重新下载模板再填，别改表头文字");
  if (!amount_col) throw HttpError(400, "表头不对：找不到「欠货款」这一列。请重新下载模板再填");

  std::vector<std::string> containers;
  for (const auto& [c, name] : container_cols) containers.push_back(name);
  const std::map<std::string, long long> deposits = default_deposits(s, containers);

  // Customers by name; a name two customers share matches neither.
  std::map<std::string, std::pair<long long, std::string>> by_name;
  std::set<std::string> ambiguous;
  {
    auto q = s.prepare("SELECT id, coalesce(code, ''), trim(name) FROM customer ORDER BY id");
    while (q.executeStep()) {
      const std::string name = q.getColumn(2).getString();
      // emplace keeps the first customer and fails for the second, which is how a shared name is
      // noticed. by_name still holds the first one, so ambiguous must be asked before it.
      if (!by_name.emplace(name, std::make_pair(q.getColumn(0).getInt64(), q.getColumn(1).getString())).second)
        ambiguous.insert(name);
    }
  }

  json rows = json::array(), problems = json::array();
  std::vector<std::string> errors;
  std::vector<std::string> names;  // every counted name, in order
  std::map<std::string, int> seen;
  // r is the row number as the spreadsheet shows it, with the header as row 1, and the messages
  // use it unchanged.
  for (size_t r = 2; r <= sheet.rows().size(); ++r) {
    const std::string name = xlsx::cell_text(sheet.at(r, name_col));
    if (name.empty() || (has(name, "客户") && has(name, "名称")) || text::starts_with(name, "※")) continue;
    // The name is counted before its figures are read, so a row that fails or holds nothing still
    // makes a second row of that name a duplicate.
    if (seen[name]++ == 0) names.push_back(name);
    try {
      const double amount = figure(sheet.at(r, amount_col));
      const double deposit = deposit_col ? figure(sheet.at(r, deposit_col)) : 0;
      if (amount < 0)
        throw RowFailed{"欠货款是 " + shown(amount) + "，不能是负数（客户多付了钱请留空，多付的用「整户收款」记）"};
      if (deposit < 0) throw RowFailed{"押金单价是 " + shown(deposit) + "，不能是负数"};
      Figures f{static_cast<long double>(amount) * 100, static_cast<long double>(deposit) * 100, {}};
      for (const auto& [c, container] : container_cols) {
        const double count = figure(sheet.at(r, c));
        // The small tolerance lets through a whole number with floating-point noise and still
        // refuses 2.5. The count is rounded right after, so the noise goes no further.
        if (std::fabs(count - std::round(count)) > 1e-9)
          throw RowFailed{"「" + container + "」欠桶数 " + shown(count) + " 不是整数（桶是整只的）"};
        f.buckets.emplace_back(container, std::round(count));
      }
      // This must come before the conversions to integers below, because it keeps the figures
      // within a range they can hold.
      if (std::string why = beyond_bounds(f, deposits); !why.empty()) throw RowFailed{why};
      json buckets = json::array();
      for (const auto& [container, count] : f.buckets)
        if (const long long qty = std::llround(count); qty != 0)
          buckets.push_back({{"container", container}, {"qty", qty}});
      // A row with no debt and no containers is left out without an error, even if a deposit is
      // typed. Standing before the shared-name test, it also keeps such a row from being reported
      // there.
      if (amount == 0 && buckets.empty()) continue;
      if (ambiguous.count(name)) throw RowFailed{"系统里有两个客户都叫「" + name + "」，先在客户资料里改名再导"};
      auto match = by_name.find(name);
      const bool fresh = match == by_name.end();
      // Yuan become cents here, so 1280.5 is answered as 128050. A name not on file has a null
      // customer_id and is_new 1.
      rows.push_back({{"row", r},
                      {"name", name},
                      {"customer_id", fresh ? json(nullptr) : json(match->second.first)},
                      {"customer_code", fresh ? std::string() : match->second.second},
                      {"amount", numbers::round_half_even(amount * 100)},
                      {"deposit_price", numbers::round_half_even(deposit * 100)},
                      {"buckets", std::move(buckets)},
                      {"is_new", fresh ? 1 : 0},
                      {"error", ""}});
    } catch (const RowFailed& f) {
      errors.push_back("第 " + std::to_string(r) + " 行「" + name + "」：" + f.reason);
      problems.push_back({{"row", r}, {"name", name}, {"error", f.reason}});
    }
  }

  // A name in two rows would be booked twice: neither row is taken.
  std::vector<std::string> twice;
  for (const auto& n : names)
    if (seen[n] > 1) twice.push_back(n);
  if (!twice.empty()) {
    errors.push_back("表里这几个客户出现了不止一次（会重复记账）：" + joined(twice, 5, "、") + " —— 合并成一行再导");
    const std::set<std::string> dropped(twice.begin(), twice.end());
    json kept = json::array();
    for (auto& row : rows)
      if (!dropped.count(row["name"].get<std::string>())) kept.push_back(std::move(row));
    rows = std::move(kept);
    // The sheet is walked again because a repeated row may have failed or been left out earlier
    // and so is not in rows. Each row with such a name gets its own entry.
    for (size_t r = 2; r <= sheet.rows().size(); ++r)
      if (const std::string name = xlsx::cell_text(sheet.at(r, name_col)); dropped.count(name))
        problems.push_back({{"row", r}, {"name", name}, {"error", "这个客户在表里出现了不止一次"}});
  }
  long long new_count = 0;
  for (const auto& row : rows) new_count += row["is_new"].get<int>();
  // The reasons, five at most, travel in an extra entry with row 0. Its is_new is 0 and it is
  // added after the count of new customers. Its empty name makes import_rows pass over it if it is
  // sent back.
  if (!errors.empty())
    rows.push_back({{"row", 0},
                    {"name", ""},
                    {"customer_id", nullptr},
                    {"customer_code", ""},
                    {"amount", 0},
                    {"deposit_price", 0},
                    {"buckets", json::array()},
                    {"is_new", 0},
                    {"error", joined(errors, 5, "；")}});
  json dd = json::object();
  for (const auto& c : containers) dd[c] = deposits.at(c);
  return http::ok({{"containers", containers},
                   {"default_deposit", std::move(dd)},
                   {"rows", std::move(rows)},
                   {"errors", errors},
                   {"new_count", new_count},
                   {"problems", std::move(problems)}});
}

http::Reply import_rows(http::Request& req) {
  auto u = boss(req);
  auto in = http::parse_body(
      req, {http::required("day", Type::Str),
            http::object_list("rows",
                              {http::required("name", Type::Str).up_to(60), http::optional("amount", Type::Money, 0),
                               http::optional("deposit_price", Type::Money, 0),
                               optional_list("buckets", {http::required("container", Type::Str).up_to(30),
                                                         http::optional("qty", Type::Qty, 0)})},
                              {kMaxRows, 400, kTooManyRows}),
            http::optional("note", Type::Str).up_to(200),
            optional_list("products", product_fields(), {kMaxRows, 422, ""})});

  db::Session s = db::Session::writer();
  const std::string day = opening_guard(s, in.str("day"));

  // line points into the parsed body, so `in` must outlive these rows. The place is the index in
  // the request, which stays right even when rows with blank names before it were skipped.
  struct Row {
    std::string name;
    long long amount, deposit_price;
    const http::Input* line;
    std::string at;  // its place in the request
  };
  std::vector<Row> rows;
  std::map<std::string, int> count;
  const auto& sent = in.list("rows");
  for (size_t i = 0; i < sent.size(); ++i) {
    const auto& line = sent[i];
    const std::string name = text::trim(line.str("name"));
    if (name.empty()) continue;
    rows.push_back({name, line.is_null("amount") ? 0 : line.i64("amount"),
                    line.is_null("deposit_price") ? 0 : line.i64("deposit_price"), &line, std::to_string(i)});
    ++count[name];
  }
  if (rows.empty()) throw HttpError(400, "没有可导入的行");
  std::vector<std::string> twice, negative;
  for (const auto& [name, n] : count)
    if (n > 1) twice.push_back(name);  // the map keeps them sorted
  if (!twice.empty())
    throw HttpError(400, "这几户在提交里出现了不止一次（会重复记账）：" + joined(twice, 5, "、"));
  for (const auto& r : rows)
    if (r.amount < 0) negative.push_back(r.name);
  if (!negative.empty()) throw HttpError(400, "欠货款不能是负数：" + joined(negative, 5, "、"));
  std::vector<std::string> containers;
  for (const auto& r : rows)
    for (const auto& b : r.line->list("buckets")) containers.push_back(text::trim(b.str("container")));
  // The names are trimmed here exactly as in the two later loops; a name missing from this map
  // would make deposits.at throw.
  const std::map<std::string, long long> deposits = default_deposits(s, containers);
  // Every row is tested before the batch is inserted. The amounts arrive in cents, so they are not
  // multiplied by 100 as in preview.
  for (const auto& r : rows) {
    Figures f{static_cast<long double>(r.amount), static_cast<long double>(r.deposit_price), {}};
    for (const auto& b : r.line->list("buckets"))
      f.buckets.emplace_back(text::trim(b.str("container")), b.is_null("qty") ? 0 : b.i64("qty"));
    if (std::string why = beyond_bounds(f, deposits); !why.empty()) throw HttpError(422, "「" + r.name + "」" + why);
  }

  const auto note = in.opt_str("note");
  const long long batch = new_batch(s, day, "batch", std::nullopt,
                                    note && !text::trim(*note).empty() ? *note : std::string("Excel 导入"), u.name);
  const long long products = write_products(s, batch, day, in.list("products"));

  // When two customers share a name the first one stored takes the row (the preview refuses such names).
  std::map<std::string, long long> by_name;
  {
    auto q = s.prepare("SELECT trim(name), id FROM customer ORDER BY id");
    while (q.executeStep()) by_name.emplace(q.getColumn(0).getString(), q.getColumn(1).getInt64());
  }
  auto insert = s.prepare("INSERT INTO customer (code, name, ctype, settle_type) VALUES (?, ?, '水店', '现结')");
  std::set<std::string> issued;
  long long created = 0, customers = 0;
  std::vector<ContainerLine> lines;
  for (const auto& r : rows) {
    long long cid = 0;
    if (auto it = by_name.find(r.name); it != by_name.end()) {
      cid = it->second;
    } else {
      // The new customer is not added to by_name. That holds because repeated names were refused
      // above, so each name comes by once.
      const std::string code = services::next_code(s, "customer", "C", issued);
      issued.insert(code);
      insert.bind(1, code);
      insert.bind(2, r.name);
      insert.exec();
      insert.reset();
      // The id must be read before write_debt makes another insert in this session.
      cid = s.last_id();
      ++created;
    }
    if (r.amount != 0) {
      write_debt(s, batch, day, cid, r.amount, "Excel 期初导入");
      ++customers;
    }
    const auto& buckets = r.line->list("buckets");
    for (size_t j = 0; j < buckets.size(); ++j) {
      const std::string container = text::trim(buckets[j].str("container"));
      const long long qty = buckets[j].is_null("qty") ? 0 : buckets[j].i64("qty");
      // A row's own deposit wins and 0 falls back to the default: with a default of 2000 cents, 0
      // books 2000 and 1500 books 1500. beyond_bounds tested the row with the same choice.
      const long long price = r.deposit_price ? r.deposit_price : deposits.at(container);
      lines.push_back({cid, 0, container, qty, price, {"body", "rows", r.at, "buckets", std::to_string(j), "qty"}});
    }
  }
  const long long containers_written = write_containers(s, batch, day, lines);
  // Products count too, so an import with only stock on hand passes. Customers inserted above do
  // not count, and the throw comes before the commit.
  if (products + customers + containers_written == 0) throw HttpError(400, "一行有效数据都没有（金额和欠桶全是 0）");

  mark_opened(s, day, u.name);
  services::audit(s, u.sub, "初始建账（Excel 导入）", "opening", batch,
                  day + " 客户欠款 " + std::to_string(customers) + " 户 / 欠桶 " + std::to_string(containers_written) +
                      " 项 / 新建客户 " + std::to_string(created) + " 个");
  s.commit();
  std::string message =
      "导入完成：客户欠款 " + std::to_string(customers) + " 户、欠桶 " + std::to_string(containers_written) + " 项";
  if (created) message += "，新建客户 " + std::to_string(created) + " 个";
  return http::ok({{"batch_id", batch},
                   {"customers", customers},
                   {"containers", containers_written},
                   {"created", created},
                   {"products", products}},
                  message);
}

}  // namespace pellory::modules::opening
