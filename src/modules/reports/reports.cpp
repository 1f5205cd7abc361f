/*
 * Registers the three GET routes of the reports and turns a month given as text into the month's
 * name, first day and last day. The module creates no tables of its own.
 */
#include "modules/reports/reports.h"

#include "core/days.h"
#include "core/http/errors.h"
#include "core/services/numbering.h"
#include "core/text.h"
#include "modules/reports/internal.h"

namespace pellory::modules::reports {

// Without text the current month is taken from the first seven characters of today's date.
Month month_of(const std::optional<std::string>& text) {
  Month m;
  m.text = text.value_or(services::today().substr(0, 7));
  long long year = 0, mon = 0;
  if (m.text.size() < 7 || !text::parse_int(m.text.substr(0, 4), year) || !text::parse_int(m.text.substr(5, 2), mon) ||
      year < 1 || year > 9999 || mon < 1 || mon > 12)
    throw http::HttpError(400, "月份格式应为 YYYY-MM");
  // The name is rebuilt from the parsed numbers, so year 2024 and month 5 give "2024-05", and
  // start becomes "2024-05-01".
  m.name = text::zero_pad(year, 4) + "-" + text::zero_pad(mon, 2);
  m.start = m.name + "-01";
  m.end = days::month_end(static_cast<int>(year), static_cast<unsigned>(mon));
  return m;
}

std::vector<db::Table> tables() { return {}; }

void routes(http::Router& r) {
  r.get("/api/report/monthly", monthly);
  r.get("/api/report/monthly/export", monthly_export);
  r.get("/api/report/statement", statement);
}

}  // namespace pellory::modules::reports
