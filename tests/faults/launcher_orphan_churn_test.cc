// The real launcher under a target that keeps starting short background jobs whose parents
// exit at once, so that each ends as an orphan of the launcher, while the driver says nothing.

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "generated/launcher.pb.h"
#include "tests/support/launcher_session.h"
#include "tests/support/proc_probe.h"
#include "tests/support/target_path.h"
#include "tests/support/wait_until.h"
#include "tests/support/xvfb_server.h"

namespace {

constexpr int kWaitMs = LauncherSession::kConnectMs;
// How long the target churns, and the driver is silent.
constexpr int kChurnSeconds = 5;
// 200 orphans a second, collected as they end: far fewer zombies at any moment than this.
constexpr int kMaxZombies = 50;

struct ChurnCase {
  const char* name;
  const char* end;  // the target's second argument
  LauncherStatusResponse::StatusType status;
  int exitCode;  // checked when STOPPED
};

void PrintTo(const ChurnCase& c, std::ostream* out) { *out << c.name; }

class LauncherOrphanChurnTest : public ::testing::TestWithParam<ChurnCase> {
 protected:
  XvfbServer xvfb{"320x240x24"};
  LauncherSession harness{xvfb.displayName()};
};

// The zombies stay few while nobody asks, and the target's own end is still reported after.
TEST_P(LauncherOrphanChurnTest, OrphansAreCollectedUnderASilentDriver) {
  const ChurnCase& c = GetParam();
  LauncherStatusResponse started;
  ASSERT_GT(harness.launchAndStart(
                {TargetPath("process_churn_orphans"), std::to_string(kChurnSeconds), c.end}, {},
                &started),
            0);
  ASSERT_EQ(started.status(), LauncherStatusResponse::RUNNING);
  int mostZombies = 0;
  int samples = 0;
  WaitUntil(
      [&] {
        ProcessUsage usage;
        if (!ReadProcessUsage(harness.launcherPid(), &usage)) return true;
        mostZombies = std::max(mostZombies, usage.zombies);
        ++samples;
        return false;
      },
      kChurnSeconds * 1000, 50);
  EXPECT_GT(samples, 10);
  EXPECT_LT(mostZombies, kMaxZombies);

  LauncherStatusResponse status;
  ASSERT_TRUE(harness.statusUntilNotRunning(&status, kWaitMs));
  EXPECT_EQ(status.status(), c.status) << status.ShortDebugString();
  if (c.status == LauncherStatusResponse::STOPPED) {
    EXPECT_EQ(status.exitcode(), c.exitCode);
  } else {
    EXPECT_FALSE(status.crashlog().empty());
  }
  ProcessUsage after;
  ASSERT_TRUE(ReadProcessUsage(harness.launcherPid(), &after));
  EXPECT_LT(after.zombies, kMaxZombies);
  ASSERT_TRUE(harness.connection().sendRequest(SHUTDOWN));
  EXPECT_EQ(harness.waitForExit(), 0) << harness.program().standardError();
}

INSTANTIATE_TEST_SUITE_P(
    Ends, LauncherOrphanChurnTest,
    ::testing::Values(ChurnCase{"Exit", "exit", LauncherStatusResponse::STOPPED, 7},
                      ChurnCase{"Crash", "crash", LauncherStatusResponse::CRASHED, 0}),
    [](const ::testing::TestParamInfo<ChurnCase>& info) { return std::string(info.param.name); });

}  // namespace
