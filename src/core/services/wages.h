// Money from paid hours, in integers: hours as whole hundredths times the price in cents, rounded once.
#pragma once

#include <string>

namespace pellory::services {

// Paid hours as whole hundredths of an hour.
long long hour_hundredths(double hours);

// The exact wage of `hours` at `hour_price` cents per hour, in hundredths of a cent.
long long wage_units(double hours, long long hour_price);

// One stint's wage in cents: to the nearest cent, an exact half to the even cent.
long long stint_wage(double hours, long long hour_price);

// The SQL expression of wage_units over a row's hours and price columns, for sums in queries.
std::string wage_units_sql(const std::string& hours, const std::string& hour_price);

// A sum of wages kept exact in hundredths of a cent until it is rounded or cut once.
class WageSum {
 public:
  WageSum() = default;
  explicit WageSum(long long units) : units_(units) {}
  void add(double hours, long long hour_price) { units_ += wage_units(hours, hour_price); }
  long long units() const { return units_; }
  // To the nearest cent, an exact half to the even cent.
  long long rounded() const;
  // Any fraction of a cent dropped.
  long long cut() const;

 private:
  long long units_ = 0;
};

}  // namespace pellory::services
