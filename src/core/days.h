// Business days as calendar dates: reading "2026-10-01", writing it back, and counting days.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace pellory::days {

// The date of a "YYYY-MM-DD" text; nullopt unless it is exactly that form and a real calendar date.
std::optional<std::chrono::sys_days> parse(std::string_view day);
std::string format(std::chrono::sys_days d);
// The day `n` days after (or before, for negative n) a valid day.
std::string add(const std::string& day, long long n);
// The last day of a month (1 to 12), "2026-02-28".
std::string month_end(int year, unsigned month);

}  // namespace pellory::days
