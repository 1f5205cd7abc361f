// When an archive item is next due: its expiry date rolled forward by its renewal cycle.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace pellory::modules::infos {

// The next expiry on or after `today`, or the date itself when it is not past or has no cycle; nullopt when
// there is no date or it is not a valid one. `today` is a valid day.
std::optional<std::chrono::sys_days> next_expire_day(const std::optional<std::string>& expire_date,
                                                     long long cycle_days, const std::string& today);
// The same as a "2026-10-01" text.
std::optional<std::string> next_expire(const std::optional<std::string>& expire_date, long long cycle_days,
                                       const std::string& today);

}  // namespace pellory::modules::infos
