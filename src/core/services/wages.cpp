/*
 * Turns paid hours into money through integers, so that sums stay exact until one final rounding.
 */
#include "core/services/wages.h"

#include <cmath>

#include "core/numbers.h"

namespace pellory::services {

// Half an hour at 2025 cents is 50 * 2025 = 101250 units, or 1012.5 cents, which rounded() takes
// to the even 1012.
long long hour_hundredths(double hours) { return std::llround(hours * 100); }

long long wage_units(double hours, long long hour_price) { return hour_hundredths(hours) * hour_price; }

long long stint_wage(double hours, long long hour_price) { return WageSum(wage_units(hours, hour_price)).rounded(); }

std::string wage_units_sql(const std::string& hours, const std::string& hour_price) {
  // SQLite's round() takes halves away from zero, as llround does.
  return "(CAST(round(coalesce(" + hours + ", 0) * 100) AS INTEGER) * coalesce(" + hour_price + ", 0))";
}

long long WageSum::rounded() const { return numbers::div_half_even(units_, 100); }

long long WageSum::cut() const { return units_ / 100; }

}  // namespace pellory::services
