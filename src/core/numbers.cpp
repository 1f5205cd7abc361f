#include "core/numbers.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace pellory::numbers {

double round_places(double x, int places) {
  if (!std::isfinite(x)) return x;
  char buf[512];
  std::snprintf(buf, sizeof buf, "%.*f", places, x);  // printf rounds the exact binary value, halves to even
  double r = std::strtod(buf, nullptr);
  return r == 0 ? 0.0 : r;
}

int64_t round_half_even(double x) { return static_cast<int64_t>(std::nearbyint(x)); }

int64_t div_half_even(int64_t a, int64_t b) {
  int64_t q = a / b, r = a % b;
  if (r < 0) {  // floor division
    q -= 1;
    r += b;
  }
  if (2 * r > b || (2 * r == b && (q & 1))) ++q;
  return q;
}

}  // namespace pellory::numbers
