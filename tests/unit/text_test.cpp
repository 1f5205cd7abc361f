#include <gtest/gtest.h>

#include "core/text.h"

using namespace pellory;

TEST(Text, YuanFromCents) {
  EXPECT_EQ(text::yuan(1250), "12.50");
  EXPECT_EQ(text::yuan(-5), "-0.05");
  EXPECT_EQ(text::yuan(0), "0.00");
  EXPECT_EQ(text::yuan_sign(100), "￥1.00");
}
