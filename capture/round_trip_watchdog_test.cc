#include "capture/round_trip_watchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

#include "capture/fake_idle_clock.h"
#include "tests/support/wait_until.h"

namespace {

constexpr int32_t kBoundMs = 3000;
constexpr int kWaitMs = 5000;

// Each case is a series of steps on simulated time; after every advance the cuts made so far
// are as the step says. The check follows the watchdog's look at the new time, so a cut that
// comes too soon, too late, twice, or after the disarm is caught every time.
TEST(RoundTripWatchdogTest, CutsOnceWhenTheBoundPassesWhileArmed) {
  enum Action { kArm, kDisarm, kAdvance };
  struct Step {
    Action action;
    int ms;    // to advance
    int cuts;  // after an advance: the cuts so far
  };
  const struct {
    const char* name;
    std::vector<Step> steps;
    bool fired;
  } kCases[] = {
      {"calls that end within the bound are not cut",
       {{kArm, 0, 0}, {kAdvance, 2999, 0}, {kDisarm, 0, 0}, {kAdvance, 10000, 0}},
       false},
      {"calls still running at the bound are cut, once",
       {{kArm, 0, 0}, {kAdvance, 2999, 0}, {kAdvance, 1, 1}, {kAdvance, 10000, 1}},
       true},
      {"each arming counts the bound from itself",
       {{kArm, 0, 0},
        {kAdvance, 2000, 0},
        {kDisarm, 0, 0},
        {kArm, 0, 0},
        {kAdvance, 2000, 0},
        {kAdvance, 999, 0},
        {kAdvance, 1, 1}},
       true},
      {"a later arming is cut again",
       {{kArm, 0, 0}, {kAdvance, 3000, 1}, {kDisarm, 0, 1}, {kArm, 0, 1}, {kAdvance, 3000, 2}},
       true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto owned = std::make_unique<FakeIdleClock>();
    FakeIdleClock* clock = owned.get();
    std::atomic<int> cuts{0};
    RoundTripWatchdog watchdog(
        kBoundMs, [&] { ++cuts; }, std::move(owned));
    int seen = 0;
    for (const Step& step : c.steps) {
      if (step.action == kArm) {
        watchdog.arm();
      } else if (step.action == kDisarm) {
        watchdog.disarm();
      } else {
        clock->advance(step.ms);
        ASSERT_TRUE(
            WaitUntil([&] { return cuts.load() != seen || clock->waitingNow(); }, kWaitMs, 1));
        EXPECT_EQ(cuts.load(), step.cuts) << "after " << step.ms << " ms";
        seen = cuts.load();
      }
    }
    EXPECT_EQ(watchdog.fired(), c.fired);
  }
}

}  // namespace
