// The monthly wage summary: closed live stints of a month per worker, wages cut to the cent once per worker.
#include <algorithm>

#include "core/days.h"
#include "core/http/errors.h"
#include "core/http/validate.h"
#include "core/numbers.h"
#include "core/services/numbering.h"
#include "core/services/wages.h"
#include "core/text.h"
#include "core/xlsx.h"
#include "modules/labor/internal.h"

namespace pellory::modules::labor {

using http::HttpError;
using http::json;
using http::Type;
namespace sv = services;

namespace {

// One month's wages per worker, largest wage first, with the month's totals.
struct Summary {
  // month is echoed back in the JSON reply; first is rebuilt from the parsed numbers and also
  // serves the export's file name.
  std::string month, first;  // the month as asked, and its first day
  json rows = json::array();
  long long days = 0, wage = 0;
  double hours = 0;
};

// Both the JSON reply and the workbook are built from this, so they show the same figures. It also
// checks the permission, which is "report" rather than the "labor" used for the logs.
Summary summarize(http::Request& req) {
  security::require(req, "report");
  auto in = http::parse_query(req, {http::optional("month", Type::Str)});
  Summary out;
  out.month = in.opt_str("month").value_or(sv::today().substr(0, 7));
  const std::string& month = out.month;
  long long year = 0, mon = 0;
  // The length test has to stand first, because substr(5, 2) throws on a text shorter than five
  // characters.
  if (month.size() < 7 || !text::parse_int(month.substr(0, 4), year) || !text::parse_int(month.substr(5, 2), mon) ||
      year < 1 || year > 9999 || mon < 1 || mon > 12)
    throw HttpError(400, "月份格式应为 YYYY-MM");
  out.first = text::zero_pad(year, 4) + "-" + text::zero_pad(mon, 2) + "-01";
  const std::string last = days::month_end(static_cast<int>(year), static_cast<unsigned>(mon));

  db::Session s = db::Session::reader();
  // w.hour_price is the worker's current price and is only shown; the wage uses the price stored
  // on each stint. Days are compared as text, which works because year, month and day are
  // zero-padded in that order. A worker without closed live stints in the month gets no row.
  auto q = s.prepare("SELECT l.worker_id, coalesce(w.name, '(已删除)'), coalesce(w.hour_price, 0), "
                     "count(DISTINCT l.day), sum(l.hours), sum(" + sv::wage_units_sql("l.hours", "l.hour_price") +
                     ") FROM " + kStintFrom +
                     " WHERE coalesce(l.void, 0) = 0 AND l.clock_out IS NOT NULL AND l.day >= ? AND l.day <= ? "
                     "GROUP BY l.worker_id");
  q.bind(1, out.first);
  q.bind(2, last);
  while (q.executeStep()) {
    // Only the displayed hours are rounded. The wage comes from the units summed in SQL, so
    // multiplying the shown hours by the shown price need not give it.
    const double hours = numbers::round_places(q.getColumn(4).getDouble(), 1);
    const long long wage = sv::WageSum(q.getColumn(5).getInt64()).cut();
    // Counts person-days: two stints of one worker on a day count once, but two workers on the
    // same day add 2.
    out.days += q.getColumn(3).getInt64();
    out.hours += hours;
    // Adds the amounts already cut per worker, so the total equals the sum of the wage column to
    // the cent.
    out.wage += wage;
    out.rows.push_back({{"worker_id", q.getColumn(0).getInt64()},
                        {"worker_name", q.getColumn(1).getString()},
                        {"days", q.getColumn(3).getInt64()},
                        {"hours", hours},
                        {"hour_price", q.getColumn(2).getInt64()},
                        {"wage", wage}});
  }
  // Workers with equal wages keep the order the query returned them in.
  std::stable_sort(out.rows.begin(), out.rows.end(),
                   [](const json& a, const json& b) { return a["wage"].get<long long>() > b["wage"].get<long long>(); });
  // Adding one-decimal values in binary leaves traces, as 0.1 + 0.2 does, so the total is rounded
  // again.
  out.hours = numbers::round_places(out.hours, 1);
  return out;
}

// For the workbook cells alone: 12345 becomes 123.45. The JSON reply keeps whole cents.
double yuan(long long cents) { return static_cast<double>(cents) / 100; }

// RFC 5987 form of a UTF-8 file name, for browsers that take the non-ASCII name.
std::string percent_encoded(const std::string& name) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  // The bytes are taken as unsigned because a UTF-8 byte above 127 could be negative as a plain
  // char, and c >> 4 would then index outside kHex. The character 工 has the bytes E5 B7 A5 and
  // becomes %E5%B7%A5.
  for (unsigned char c : name) {
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '.' || c == '_')
      out += static_cast<char>(c);
    else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace

http::Reply month_summary(http::Request& req) {
  // Not const, unlike in the export, so that the rows can be moved into the reply.
  Summary m = summarize(req);
  return http::json_reply({{"code", 200},
                           {"month", m.month},
                           {"data", std::move(m.rows)},
                           {"summary", {{"days", m.days}, {"hours", m.hours}, {"wage", m.wage}}}});
}

// The month's summary as a workbook: one row per worker in the order of the screen, then the totals.
http::Reply month_summary_export(http::Request& req) {
  const Summary m = summarize(req);
  // Taken from first, not from the month as asked, so the header below holds only the checked and
  // padded year and month.
  const std::string month = m.first.substr(0, 7);
  xlsx::SheetData sheet{"工资汇总", {16, 10, 12, 18, 14}, {}};
  sheet.rows.push_back({std::string("人员"), std::string("出勤天数"), std::string("工时（小时）"),
                        std::string("现时价（元/小时）"), std::string("工资（元）")});
  for (const auto& r : m.rows)
    sheet.rows.push_back({r["worker_name"].get<std::string>(), static_cast<double>(r["days"].get<long long>()),
                          r["hours"].get<double>(), yuan(r["hour_price"].get<long long>()),
                          yuan(r["wage"].get<long long>())});
  // The price column has no meaningful total, so its cell stays empty to keep the wage under its
  // heading.
  sheet.rows.push_back({std::string("合计"), static_cast<double>(m.days), m.hours, std::monostate{}, yuan(m.wage)});
  http::Reply r;
  r.body = xlsx::write({sheet});
  r.content_type = xlsx::kMediaType;
  // The plain ASCII name serves clients that do not read filename*, which carries the Chinese one.
  r.headers.emplace_back("Content-Disposition", "attachment; filename=\"wages_" + month +
                                                    ".xlsx\"; filename*=UTF-8''" +
                                                    percent_encoded("工资汇总_" + month + ".xlsx"));
  return r;
}

}  // namespace pellory::modules::labor
