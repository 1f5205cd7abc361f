// Local days and time stamps: business days, stored date-times and log stamps.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

namespace pellory::time_util {

using Clock = std::chrono::system_clock;

// "2026-11-01" in local time.
std::string local_day(Clock::time_point t);
std::string today();
// "2026-11-01 08:30:05.123456" in local time: how date-times are stored.
std::string stored_now();
std::string stored(Clock::time_point t);
// "2026-11-01 08:30:05,123" in local time: the log line stamp.
std::string log_stamp(Clock::time_point t);
// A file time (modification time) on the system clock.
Clock::time_point from_file_time(std::filesystem::file_time_type t);

// strftime of local time.
std::string local_format(Clock::time_point t, const char* fmt);

}  // namespace pellory::time_util
