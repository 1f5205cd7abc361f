// Rounding: money to the cent (exact halves to the even cent), quantities to a number of decimals.
#pragma once

#include <cstdint>

namespace pellory::numbers {

// x rounded to `places` decimals, correctly for the value x really holds (round(2.675, 2) is 2.67).
double round_places(double x, int places);
// Material quantities are kept to 3 decimals.
inline double round3(double x) { return round_places(x, 3); }
// A real amount of cents rounded to whole cents, an exact half to the even cent.
int64_t round_half_even(double x);
// a / b rounded to the nearest integer, an exact half to the even one (b > 0).
int64_t div_half_even(int64_t a, int64_t b);

}  // namespace pellory::numbers
