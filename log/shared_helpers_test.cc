/*
 * Checks the helpers against the real clock and scheduler, so the time limits are loose and the
 * affinity test puts back what it changes.
 */
#include "log/shared_helpers.h"

#include <gtest/gtest.h>
#include <sched.h>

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
  // The wall clock can be adjusted during the sleep, so one millisecond of slack is allowed.
  EXPECT_GE(NowMs() - before, 29);
  const int64_t again = NowMs();
  SleepMs(-5);
  EXPECT_LT(NowMs() - again, 1000);
}

// The count follows the thread's CPU affinity, not the machine's CPUs.
TEST(UsableCoresTest, FollowsTheAffinity) {
  cpu_set_t saved;
  ASSERT_EQ(sched_getaffinity(0, sizeof(saved), &saved), 0);
  EXPECT_EQ(UsableCores(), CPU_COUNT(&saved));
  cpu_set_t one;
  CPU_ZERO(&one);
  // Takes the first CPU the thread may already use, since one outside its cpuset could be refused.
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &saved)) {
      CPU_SET(cpu, &one);
      break;
    }
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
  EXPECT_EQ(UsableCores(), 1);
  // Affinity outlives the test, so later tests on this thread would otherwise be confined to one
  // CPU.
  ASSERT_EQ(sched_setaffinity(0, sizeof(saved), &saved), 0);
}

}  // namespace
