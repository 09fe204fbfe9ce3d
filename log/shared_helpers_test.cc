#include "log/shared_helpers.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

TEST(IntToStringTest, MatchesStreamFormatting) {
  EXPECT_EQ(IntToString(0), "0");
  EXPECT_EQ(IntToString(800), "800");
  EXPECT_EQ(IntToString(-1), "-1");
  EXPECT_EQ(IntToString(INT32_MAX), "2147483647");
  EXPECT_EQ(IntToString(INT32_MIN), "-2147483648");
}

TEST(SleepMsTest, SleepsAtLeastTheTimeAndIgnoresNegatives) {
  const int64_t before = NowMs();
  SleepMs(30);
  EXPECT_GE(NowMs() - before, 29);
  const int64_t again = NowMs();
  SleepMs(-5);
  EXPECT_LT(NowMs() - again, 1000);
}

}  // namespace
