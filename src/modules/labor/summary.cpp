// The monthly wage summary: closed live stints of a month per worker, wages cut to the cent once per worker.
#include <algorithm>

#include "core/days.h"
#include "core/http/errors.h"
#include "core/http/validate.h"
#include "core/numbers.h"
#include "core/services/numbering.h"
#include "core/services/wages.h"
#include "core/text.h"
#include "modules/labor/internal.h"

namespace pellory::modules::labor {

using http::HttpError;
using http::json;
using http::Type;
namespace sv = services;

http::Reply month_summary(http::Request& req) {
  security::require(req, "report");
  auto in = http::parse_query(req, {http::optional("month", Type::Str)});
  const std::string month = in.opt_str("month").value_or(sv::today().substr(0, 7));
  long long year = 0, mon = 0;
  if (month.size() < 7 || !text::parse_int(month.substr(0, 4), year) || !text::parse_int(month.substr(5, 2), mon) ||
      year < 1 || year > 9999 || mon < 1 || mon > 12)
    throw HttpError(400, "月份格式应为 YYYY-MM");
  const std::string first = text::zero_pad(year, 4) + "-" + text::zero_pad(mon, 2) + "-01";
  const std::string last = days::month_end(static_cast<int>(year), static_cast<unsigned>(mon));

  db::Session s = db::Session::reader();
  auto q = s.prepare("SELECT l.worker_id, coalesce(w.name, '(已删除)'), coalesce(w.hour_price, 0), "
                     "count(DISTINCT l.day), sum(l.hours), sum(" + sv::wage_units_sql("l.hours", "l.hour_price") +
                     ") FROM " + kStintFrom +
                     " WHERE coalesce(l.void, 0) = 0 AND l.clock_out IS NOT NULL AND l.day >= ? AND l.day <= ? "
                     "GROUP BY l.worker_id");
  q.bind(1, first);
  q.bind(2, last);
  json rows = json::array();
  long long total_days = 0, total_wage = 0;
  double total_hours = 0;
  while (q.executeStep()) {
    const double hours = numbers::round_places(q.getColumn(4).getDouble(), 1);
    const long long wage = sv::WageSum(q.getColumn(5).getInt64()).cut();
    total_days += q.getColumn(3).getInt64();
    total_hours += hours;
    total_wage += wage;
    rows.push_back({{"worker_id", q.getColumn(0).getInt64()},
                    {"worker_name", q.getColumn(1).getString()},
                    {"days", q.getColumn(3).getInt64()},
                    {"hours", hours},
                    {"hour_price", q.getColumn(2).getInt64()},
                    {"wage", wage}});
  }
  std::stable_sort(rows.begin(), rows.end(),
                   [](const json& a, const json& b) { return a["wage"].get<long long>() > b["wage"].get<long long>(); });
  return http::json_reply({{"code", 200},
                           {"month", month},
                           {"data", std::move(rows)},
                           {"summary",
                            {{"days", total_days},
                             {"hours", numbers::round_places(total_hours, 1)},
                             {"wage", total_wage}}}});
}

}  // namespace pellory::modules::labor
