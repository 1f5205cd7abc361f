/*
 * Rolls a stored expiry date forward in whole renewal cycles until it reaches today, giving the
 * result as a day or, built on that, as text.
 */
#include "modules/infos/expiry.h"

#include "core/days.h"

namespace pellory::modules::infos {

std::optional<std::chrono::sys_days> next_expire_day(const std::optional<std::string>& expire_date,
                                                     long long cycle_days, const std::string& today) {
  if (!expire_date) return std::nullopt;
  const auto d = days::parse(*expire_date);
  if (!d) return std::nullopt;
  const auto t = *days::parse(today);
  if (cycle_days <= 0 || *d >= t) return *d;
  const long long behind = (t - *d).count();
  // Rounds up to whole cycles: 45 days behind with a 30-day cycle gives (45 + 29) / 30 = 2, so the
  // date moves 60 days and lands 15 after today.
  const long long k = (behind + cycle_days - 1) / cycle_days;
  return *d + std::chrono::days{k * cycle_days};
}

std::optional<std::string> next_expire(const std::optional<std::string>& expire_date, long long cycle_days,
                                       const std::string& today) {
  auto d = next_expire_day(expire_date, cycle_days, today);
  if (!d) return std::nullopt;
  return days::format(*d);
}

}  // namespace pellory::modules::infos
