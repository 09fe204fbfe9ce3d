// The reference driver tool, starting the real launcher itself, on a private Xvfb: its exit
// status tells whether every step got the answer it expected.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/launcher_session.h"
#include "tests/support/target_path.h"
#include "tests/support/xvfb_server.h"

namespace {

constexpr int kToolTimeoutMs = 30000;

// Each case is one run of the tool, all on the same Xvfb. Exit status 0 means that every step was
// answered as expected, 1 that a step was not or could not be run, and 3 that the launcher ended
// before it connected.
TEST(DriverToolE2eTest, ExitStatusSaysWhetherTheSessionWentAsExpected) {
  XvfbServer xvfb("800x600x24");
  ASSERT_TRUE(xvfb.running());
  struct Case {
    const char* name;
    std::vector<std::string> steps;
    bool withDisplay;
    int status;
    std::string output;
  };
  // An expect- word applies to the request before it. The third case fails on purpose: it never
  // starts the target, so the status is STOPPED, not CRASHED.
  const Case cases[] = {
      {"a session as expected",
       {"handshake", "start", "expect-status=RUNNING", "status", "expect-status=RUNNING", "stop",
        "expect-status=STOPPED", "shutdown"},
       true,
       0,
       "every step got the answer it expected"},
      {"a picture seen before is known without known-timeout",
       {"handshake", "start", "sleep", "ms=1000", "screenshot", "expect-blank=no", "screenshot",
        "known=seen", "expect-image=no", "stop", "shutdown"},
       true,
       0,
       "every step got the answer it expected"},
      {"a status other than expected",
       {"handshake", "status", "expect-status=CRASHED"},
       true,
       1,
       "NOT AS EXPECTED: expected status CRASHED, got STOPPED"},
      {"a request before the handshake ends the connection",
       {"status", "handshake"},
       true,
       1,
       "NOT RUN: the connection has ended"},
      {"a launcher that finds no display",
       {"handshake"},
       false,
       3,
       "the launcher exited with status 1 before it connected"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> argv = {ZDV_DRIVER_TOOL_PATH, "--launcher", LauncherPath()};
    argv.insert(argv.end(), c.steps.begin(), c.steps.end());
    // The target's path follows the "--", which separates it from the steps.
    argv.insert(argv.end(), {"--", TargetPath("demo_window_target")});
    std::vector<std::string> env;
    // The last case gets no DISPLAY, and without a -display option either the launcher exits with
    // 1, which the tool reports as 3.
    if (c.withDisplay) env.push_back("DISPLAY=" + xvfb.displayName());
    ChildProcess tool(argv, env);
    ASSERT_TRUE(tool.started());
    // The tool's output is printed on a mismatch, since the status alone does not tell which step
    // went wrong.
    EXPECT_EQ(tool.waitForExit(kToolTimeoutMs), c.status) << tool.standardOutput();
    EXPECT_NE(tool.standardOutput().find(c.output), std::string::npos) << tool.standardOutput();
  }
}

}  // namespace
