// The launcher's optional modules: each is loaded only for its option, and a launcher whose
// module cannot be loaded ends at start-up, naming it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "generated/launcher.pb.h"
#include "tests/support/child_process.h"
#include "tests/support/launcher_session.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/screen_and_scratch.h"
#include "tests/support/target_path.h"
#include "tests/support/wait_until.h"
#include "tests/support/xvfb_server.h"

namespace {

constexpr int kResponseTimeoutMs = 10000;
constexpr int kExitTimeoutMs = 10000;

bool Maps(pid_t pid, const std::string& library) {
  return ReadFile("/proc/" + std::to_string(pid) + "/maps").find(library) != std::string::npos;
}

bool HasLineStarting(const google::protobuf::RepeatedPtrField<std::string>& lines,
                     const std::string& prefix) {
  for (const std::string& line : lines) {
    if (line.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

class LauncherModulesTest : public WithScreenAndScratch<> {};

// What an option alone needs is not in a launcher started without it.
TEST_F(LauncherModulesTest, TheUnwindingLibraryIsLoadedOnlyWithBacktrace) {
  struct Case {
    std::vector<std::string> options;
    bool unwinder;
  };
  const std::vector<Case> cases = {{{}, false}, {{"-backtrace"}, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options.empty() ? "plain" : c.options[0]);
    LauncherSession session(xvfb.displayName());
    ASSERT_TRUE(session.listening());
    ASSERT_TRUE(session.launchAndHandshake({TargetPath("demo_window_target")}, c.options))
        << session.program().standardError();
    const pid_t launcher = session.launcherPid();
    EXPECT_EQ(Maps(launcher, "/zoderuzedivev-backtrace.so"), c.unwinder);
    EXPECT_EQ(Maps(launcher, "/libdw"), c.unwinder);
    EXPECT_FALSE(Maps(launcher, "/libssl"));
    EXPECT_FALSE(Maps(launcher, "/zoderuzedivev-tls.so"));
  }
}

TEST_F(LauncherModulesTest, BacktraceLinesReachTheDriverWithTheCrash) {
  LauncherSession session(xvfb.displayName());
  ASSERT_TRUE(session.listening());
  const pid_t target = session.launchAndStart({TargetPath("demo_window_target")}, {"-backtrace"});
  ASSERT_GT(target, 0) << session.program().standardError();
  ASSERT_EQ(kill(target, SIGUSR1), 0);  // the sample target's cue to crash
  LauncherStatusResponse status;
  ASSERT_TRUE(session.statusUntilNotRunning(&status, kResponseTimeoutMs));
  ASSERT_EQ(status.status(), LauncherStatusResponse::CRASHED);
  EXPECT_TRUE(HasLineStarting(status.logmessages(), "[INFO]    Signal SIGSEGV (11): "))
      << status.ShortDebugString();
  EXPECT_TRUE(HasLineStarting(status.logmessages(), "[INFO]    Module 0x"))
      << status.ShortDebugString();
}

// The program alone, without the folder its modules are installed in.
TEST_F(LauncherModulesTest, AModuleThatCannotBeLoadedEndsTheProgramAtStart) {
  const std::string folder = scratch.file("bin");
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  const std::string program = folder + "/zoderuzedivev";
  ChildProcess copy({"cp", LauncherPath(), program}, ChildProcess::Inherited());
  ASSERT_EQ(copy.waitForExit(kExitTimeoutMs), 0) << copy.standardError();
  struct Case {
    std::string option;
    std::string said;
  };
  const std::vector<Case> cases = {
      {"-backtrace", "Unable to set up backtraces: cannot load " + folder +
                         "/../lib/zoderuzedivev/zoderuzedivev-backtrace.so: "},
      {"-tls", "Unable to set up TLS: cannot load " + folder +
                   "/../lib/zoderuzedivev/zoderuzedivev-tls.so: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    ChildProcess launcher({program, c.option, "-display", xvfb.displayName(), "-host", "127.0.0.1",
                           "-port", "1", "-bin", TargetPath("demo_window_target")},
                          ChildProcess::Inherited());
    EXPECT_EQ(launcher.waitForExit(kExitTimeoutMs), 1);
    EXPECT_EQ(launcher.standardError().rfind(c.said, 0), 0u) << launcher.standardError();
  }
}

}  // namespace
