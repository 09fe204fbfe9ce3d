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
    EXPECT_FALSE(Maps(launcher, "/zoderuzedivev-coredump.so"));
  }
}

TEST_F(LauncherModulesTest, TheElfLibraryIsLoadedOnlyWithCoreDump) {
  struct Case {
    std::vector<std::string> options;
    bool writer;
  };
  const std::vector<Case> cases = {{{}, false}, {{"-coredump", scratch.file("")}, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options.empty() ? "plain" : c.options[0]);
    LauncherSession session(xvfb.displayName());
    ASSERT_TRUE(session.listening());
    ASSERT_TRUE(session.launchAndHandshake({TargetPath("demo_window_target")}, c.options))
        << session.program().standardError();
    const pid_t launcher = session.launcherPid();
    EXPECT_EQ(Maps(launcher, "/zoderuzedivev-coredump.so"), c.writer);
    EXPECT_EQ(Maps(launcher, "/libelf"), c.writer);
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

TEST_F(LauncherModulesTest, TheCoreLineReachesTheDriverWithTheCrash) {
  const std::string folder = scratch.file("cores");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  LauncherSession session(xvfb.displayName());
  ASSERT_TRUE(session.listening());
  const pid_t target = session.launchAndStart({TargetPath("demo_window_target")},
                                              {"-coredump", folder, "-id", "box"});
  ASSERT_GT(target, 0) << session.program().standardError();
  ASSERT_EQ(kill(target, SIGUSR1), 0);  // the sample target's cue to crash
  LauncherStatusResponse status;
  ASSERT_TRUE(session.statusUntilNotRunning(&status, kResponseTimeoutMs));
  ASSERT_EQ(status.status(), LauncherStatusResponse::CRASHED);
  EXPECT_FALSE(status.crashlog().empty());
  ASSERT_GT(status.logmessages_size(), 0);
  EXPECT_EQ(
      status.logmessages(status.logmessages_size() - 1)
          .rfind("[INFO]    Core dump: " + folder + "/core.box." + std::to_string(target) + ".", 0),
      0u)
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
    std::vector<std::string> options;
    std::string said;
  };
  const std::vector<Case> cases = {
      {{"-backtrace"},
       "Unable to set up backtraces: cannot load " + folder +
           "/../lib/zoderuzedivev/zoderuzedivev-backtrace.so: "},
      {{"-tls"},
       "Unable to set up TLS: cannot load " + folder +
           "/../lib/zoderuzedivev/zoderuzedivev-tls.so: "},
      {{"-coredump", scratch.file("")},
       "Unable to set up core dumps: cannot load " + folder +
           "/../lib/zoderuzedivev/zoderuzedivev-coredump.so: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options[0]);
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    for (const std::string& rest :
         {std::string("-display"), xvfb.displayName(), std::string("-host"),
          std::string("127.0.0.1"), std::string("-port"), std::string("1"), std::string("-bin"),
          TargetPath("demo_window_target")}) {
      argv.push_back(rest);
    }
    ChildProcess launcher(argv, ChildProcess::Inherited());
    EXPECT_EQ(launcher.waitForExit(kExitTimeoutMs), 1);
    EXPECT_EQ(launcher.standardError().rfind(c.said, 0), 0u) << launcher.standardError();
  }
}

}  // namespace
