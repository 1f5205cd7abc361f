/*
 * Formats system clock times as local text. local_format does the calendar part through strftime,
 * and stored and log_stamp append the fraction of a second, which strftime does not offer.
 */
#include "core/time_util.h"

#include <cstdio>
#include <ctime>

#include "platform/platform.h"

namespace pellory::time_util {

namespace {
std::tm local_tm(Clock::time_point t) {
  return platform::local_time(Clock::to_time_t(t));
}
long long micros_of_second(Clock::time_point t) {
  // The remainder is negative for times before 1970; adding a second brings -250000 to 750000, so
  // the fraction stays within six digits.
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count() % 1000000;
  return us < 0 ? us + 1000000 : us;
}
}  // namespace

std::string local_format(Clock::time_point t, const char* fmt) {
  std::tm tm = local_tm(t);
  char buf[64];
  // strftime returns 0 when the text does not fit, which gives an empty string.
  size_t n = std::strftime(buf, sizeof buf, fmt, &tm);
  return std::string(buf, n);
}

Clock::time_point from_file_time(std::filesystem::file_time_type t) {
  return std::chrono::time_point_cast<Clock::duration>(std::filesystem::file_time_type::clock::to_sys(t));
}

std::string local_day(Clock::time_point t) { return local_format(t, "%Y-%m-%d"); }
std::string today() { return local_day(Clock::now()); }

std::string stored(Clock::time_point t) {
  // Exactly the point, six digits and the terminator.
  char frac[8];
  std::snprintf(frac, sizeof frac, ".%06lld", micros_of_second(t));
  return local_format(t, "%Y-%m-%d %H:%M:%S") + frac;
}
std::string stored_now() { return stored(Clock::now()); }

std::string log_stamp(Clock::time_point t) {
  char frac[8];
  // Cut, not rounded: 123999 microseconds give ",123".
  std::snprintf(frac, sizeof frac, ",%03lld", micros_of_second(t) / 1000);
  return local_format(t, "%Y-%m-%d %H:%M:%S") + frac;
}

}  // namespace pellory::time_util
