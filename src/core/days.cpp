/*
 * Converts between day texts and chrono's day counts; add goes from text to count and back, so
 * month and year ends need no handling of their own.
 */
#include "core/days.h"

#include <cstdio>

namespace pellory::days {

using namespace std::chrono;

std::optional<sys_days> parse(std::string_view day) {
  if (day.size() != 10 || day[4] != '-' || day[7] != '-') return std::nullopt;
  int parts[3] = {0, 0, 0};
  const size_t starts[3] = {0, 5, 8}, lens[3] = {4, 2, 2};
  for (int i = 0; i < 3; ++i)
    for (size_t k = starts[i]; k < starts[i] + lens[i]; ++k) {
      if (day[k] < '0' || day[k] > '9') return std::nullopt;
      parts[i] = parts[i] * 10 + (day[k] - '0');
    }
  const year_month_day ymd{year{parts[0]}, month{static_cast<unsigned>(parts[1])}, std::chrono::day{static_cast<unsigned>(parts[2])}};
  // ok() rejects days such as 2026-02-30 but accepts year 0, hence the second test.
  if (!ymd.ok() || parts[0] < 1) return std::nullopt;
  return sys_days{ymd};
}

std::string format(sys_days d) {
  const year_month_day ymd{d};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()));
  return buf;
}

// The parse result is used unchecked, so `day` must already be valid; 2026-02-28 plus 1 gives
// 2026-03-01.
std::string add(const std::string& day, long long n) { return format(*parse(day) + std::chrono::days{n}); }

std::string month_end(int y, unsigned m) {
  return format(sys_days{year_month_day_last{year{y}, month_day_last{month{m}}}});
}

}  // namespace pellory::days
