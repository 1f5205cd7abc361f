#include <gtest/gtest.h>

#include <climits>
#include <functional>

#include "core/text.h"

using namespace pellory;

// Every number form the messages use, side by side, so that a change to one helper shows against the others.
TEST(Text, NumberForms) {
  struct Case {
    std::string got, want;
  };
  const Case cases[] = {
      // yuan from cents: exactly two decimals, the sign before the digits
      {text::yuan(0), "0.00"},
      {text::yuan(-5), "-0.05"},
      {text::yuan(-100), "-1.00"},
      {text::yuan(123456750), "1234567.50"},
      {text::yuan(LLONG_MAX), "92233720368547758.07"},
      {text::yuan(LLONG_MIN), "-92233720368547758.08"},
      {text::yuan_sign(100), "￥1.00"},
      {text::yuan_sign(-250), "￥-2.50"},
      // material quantities: 3 decimals, six significant digits, no trailing zeros, never "-0"
      {text::qty(500), "500"},
      {text::qty(0.04), "0.04"},
      {text::qty(12.5), "12.5"},
      {text::qty(-10), "-10"},
      {text::qty(0.1 + 0.2), "0.3"},
      {text::qty(-0.0004), "0"},
      {text::qty(0.0006), "0.001"},
      {text::qty(1234567.5), "1.23457e+06"},
      // printf's general form
      {text::general(12.5), "12.5"},
      {text::general(100), "100"},
      {text::general(1234567.5), "1.23457e+06"},
      {text::general(-0.0004), "-0.0004"},
      {text::general(1e20), "1e+20"},
      // a real as a real number: shortest round-trip digits, ".0" on whole values, exponent from 1e16 on
      {text::real(3.0), "3.0"},
      {text::real(2.5), "2.5"},
      {text::real(-2.0), "-2.0"},
      {text::real(10.0), "10.0"},
      {text::real(100.0), "100.0"},
      {text::real(1234567.5), "1234567.5"},
      {text::real(1e15), "1000000000000000.0"},
      {text::real(1e16), "1e+16"},
      {text::real(1e20), "1e+20"},
      {text::real(0.1 + 0.2), "0.30000000000000004"},
      {text::real(-0.0004), "-0.0004"},
      {text::real(0.00001), "1e-05"},
      {text::real(1.5e-7), "1.5e-07"},
      {text::real(0.0), "0.0"},
      // signed integers and zero padding
      {text::signed_int(3), "+3"},
      {text::signed_int(-2), "-2"},
      {text::signed_int(0), "0"},
      {text::zero_pad(7, 4), "0007"},
      {text::zero_pad(0, 4), "0000"},
      {text::zero_pad(12345, 4), "12345"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}
