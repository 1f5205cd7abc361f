// The monthly report as a workbook: the summary, the customers, the products and the open orders, one sheet each.
#include "core/http/validate.h"
#include "core/security.h"
#include "core/xlsx.h"
#include "modules/reports/internal.h"

namespace pellory::modules::reports {

using http::json;

namespace {

// Amounts in the report are whole cents: 12345 becomes 123.45 in the sheet.
xlsx::Value yuan(const json& cents) { return static_cast<double>(cents.get<long long>()) / 100.0; }
// For whole numbers only; a fraction would be cut off by the integer read.
xlsx::Value count(const json& n) { return static_cast<double>(n.get<long long>()); }
// Anything that is not a string gives an empty cell, which covers the null region of a customer
// without one.
xlsx::Value text(const json& t) { return t.is_string() ? t.get<std::string>() : std::string(); }

// RFC 5987 form of a UTF-8 file name.
std::string percent_encoded(const std::string& name) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // The unsigned type matters: bytes of a Chinese character are above 127, and as negative values
  // they would index outside the hex table. The three bytes of 月 come out as "%E6%9C%88".
  for (unsigned char c : name) {
    const bool plain = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (plain || c == '-' || c == '_' || c == '.') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Writes one label and value per line. The keys must exist in what monthly_report returns, because
// a const JSON object cannot supply a missing one.
xlsx::SheetData summary_sheet(const json& r) {
  const json& m = r["summary"];
  xlsx::SheetData sheet{"汇总", {22, 16}, {}};
  auto row = [&](const std::string& label, xlsx::Value v) { sheet.rows.push_back({label, std::move(v)}); };
  row("月份", r["month"].get<std::string>());
  row("起止", r["start"].get<std::string>() + " 至 " + r["end"].get<std::string>());
  row("出库单数", count(m["out_orders"]));
  row("出库数量", count(m["out_qty"]));
  row("货款（元）", yuan(m["out_amount"]));
  row("押金（元）", yuan(m["deposit_amount"]));
  row("收款合计（元）", yuan(m["collected"]));
  // The number of lines here varies with the payment methods, so the rows below have no fixed
  // position in the sheet.
  for (const auto& e : m["by_method"]) row("收款·" + e["method"].get<std::string>() + "（元）", yuan(e["amount"]));
  row("月末应收合计（元）", yuan(m["due_end"]));
  row("月末货款欠款（元）", yuan(m["goods_due_end"]));
  row("月末在账押金（元）", yuan(m["deposit_held"]));
  row("月末欠桶", count(m["bucket_owed"]));
  row("生产数量", count(m["produced"]));
  row("生产破损", count(m["damaged"]));
  row("损耗笔数", count(m["loss_count"]));
  row("回桶", count(m["returned"]));
  row("水票发出", count(m["tickets"]["issued"]));
  row("水票使用", count(m["tickets"]["used"]));
  row("水票退回", count(m["tickets"]["refunded"]));
  row("退押金（元）", yuan(m["deposit_refund"]));
  // Hours bypass count because they carry a decimal: 7.5 would turn into 7.
  row("工时", m["labor_hours"].get<double>());
  row("工资（元）", yuan(m["labor_cost"]));
  row("未结订单数", count(m["open_order_count"]));
  row("未结金额（元）", yuan(m["open_order_amount"]));
  return sheet;
}

// The first row holds the headings. Widths, headings and the cells of each row are matched by
// position only, so a new column has to be added at the same place in all three.
xlsx::SheetData customer_sheet(const json& r) {
  xlsx::SheetData sheet{"客户", {20, 10, 10, 8, 8, 12, 12, 12, 12, 8},
                        {{"客户", "区域", "结算方式", "单数", "数量", "货款（元）", "收款（元）", "应收（元）",
                          "押金（元）", "欠桶"}}};
  for (const auto& c : r["customers"])
    sheet.rows.push_back({text(c["customer_name"]), text(c["region"]), text(c["settle_type"]), count(c["orders"]),
                          count(c["qty"]), yuan(c["amount"]), yuan(c["paid"]), yuan(c["due"]),
                          yuan(c["deposit_held"]), count(c["bucket_owed"])});
  return sheet;
}

// Keeps the report's order, which puts the largest quantity first.
xlsx::SheetData product_sheet(const json& r) {
  xlsx::SheetData sheet{"产品", {24, 8, 10, 12}, {{"产品", "单位", "数量", "金额（元）"}}};
  for (const auto& p : r["products"])
    sheet.rows.push_back({text(p["product_name"]), text(p["unit"]), count(p["qty"]), yuan(p["amount"])});
  return sheet;
}

// Holds no more orders than the report lists, at most 100, while the summary sheet counts them
// all. With 130 open orders the summary says 130 and this sheet has 100 rows.
xlsx::SheetData open_order_sheet(const json& r) {
  xlsx::SheetData sheet{"未结订单", {20, 12, 20, 12, 12, 12, 12, 12},
                        {{"单号", "日期", "客户", "应收（元）", "已收（元）", "未收（元）", "货款未收（元）",
                          "押金未收（元）"}}};
  for (const auto& o : r["open_orders"])
    sheet.rows.push_back({text(o["order_no"]), text(o["day"]), text(o["customer_name"]), yuan(o["receivable"]),
                          yuan(o["paid"]), yuan(o["unpaid"]), yuan(o["goods_unpaid"]), yuan(o["deposit_unpaid"])});
  return sheet;
}

}  // namespace

// Builds the same report as the monthly page and lays it out in four sheets, so both show the same
// figures for the same data.
http::Reply monthly_export(http::Request& req) {
  security::require(req, "report");
  auto in = http::parse_query(req, {http::optional("month", http::Type::Str)});
  const Month m = month_of(in.opt_str("month"));
  json report;
  {
    // The inner block ends the reader session once the figures are collected, so it is not held
    // while the workbook is written.
    db::Session s = db::Session::reader();
    report = monthly_report(s, m);
  }
  http::Reply r;
  r.body = xlsx::write({summary_sheet(report), customer_sheet(report), product_sheet(report), open_order_sheet(report)});
  r.content_type = xlsx::kMediaType;
  // Two file names are sent: a plain ASCII one for clients that ignore the extended form, and the
  // Chinese one in percent-encoded UTF-8.
  r.headers.emplace_back("Content-Disposition", "attachment; filename=\"monthly_" + m.name +
                                                    ".xlsx\"; filename*=UTF-8''" +
                                                    percent_encoded("月报_" + m.name + ".xlsx"));
  return r;
}

}  // namespace pellory::modules::reports
