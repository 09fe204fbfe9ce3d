// The real launcher as an unprivileged user under a target that made itself not dumpable and
// crashes: the kernel refuses the launcher the target's maps and memory, the crash log holds
// registers only, and the crash report says why.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "generated/launcher.pb.h"
#include "tests/support/launcher_session.h"
#include "tests/support/response_lines.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/target_path.h"
#include "tests/support/wait_until.h"
#include "tests/support/xvfb_server.h"

namespace {

constexpr int kCapSysPtrace = 19;  // linux/capability.h's CAP_SYS_PTRACE
constexpr const char* kSetpriv = "/usr/bin/setpriv";
constexpr const char* kNobody = "65534";

// The effective capabilities of a process as its status file lists them.
uint64_t EffectiveCapabilities(const std::string& pid) {
  const std::string status = ReadFile("/proc/" + pid + "/status");
  const size_t at = status.find("\nCapEff:");
  if (at == std::string::npos) return 0;
  return std::strtoull(status.c_str() + at + 8, nullptr, 16);
}

bool HoldsPtrace(uint64_t set) { return (set >> kCapSysPtrace & 1) != 0; }

// Whether a user of no group of the file's may execute the file at path: every folder on the way
// searchable by others, the file executable by them.
bool OthersMayExecute(const std::string& path) {
  for (size_t end = path.find('/', 1); end != std::string::npos; end = path.find('/', end + 1)) {
    struct stat folder;
    if (stat(path.substr(0, end).c_str(), &folder) != 0 || (folder.st_mode & S_IXOTH) == 0) {
      return false;
    }
  }
  struct stat file;
  return stat(path.c_str(), &file) == 0 && (file.st_mode & S_IXOTH) != 0;
}

class LauncherNondumpableCrashTest : public ::testing::Test {
 protected:
  // As root, the launcher runs as nobody through a wrapper that the sessions start in its place
  // (kernels differ on whether root without CAP_SYS_PTRACE may read a non-dumpable process).
  void SetUp() override {
    ASSERT_TRUE(scratch.made());
    if (geteuid() == 0) {
      if (access(kSetpriv, X_OK) != 0) GTEST_SKIP() << kSetpriv << " is needed to drop root";
      for (const std::string& program : {LauncherPath(), TargetPath("process_nondumpable_crash")}) {
        if (!OthersMayExecute(program)) GTEST_SKIP() << "nobody may not execute " << program;
      }
      const std::string wrapper = scratch.writeFile(
          "launcher-as-nobody",
          std::string("#!/bin/sh\nexec ") + kSetpriv + " --reuid=" + kNobody +
              " --regid=" + kNobody + " --clear-groups " + LauncherPath() + " \"$@\"\n",
          0755);
      ASSERT_EQ(setenv("ZDV_LAUNCHER", wrapper.c_str(), 1), 0);
    } else if (HoldsPtrace(EffectiveCapabilities("self"))) {
      GTEST_SKIP() << "this user holds CAP_SYS_PTRACE, which the launcher would inherit";
    }
    ASSERT_TRUE(xvfb.running());
  }

  ScratchDir scratch;
  XvfbServer xvfb{"320x240x24"};
};

TEST_F(LauncherNondumpableCrashTest, TheCrashReportSaysWhyTheLogHoldsRegistersOnly) {
  struct Case {
    const char* name;
    const char* argument;
    bool refused;
  };
  const Case cases[] = {{"not dumpable", "secret", true}, {"dumpable", "dumpable", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LauncherSession session(xvfb.displayName());
    ASSERT_TRUE(session.launchAndHandshake({TargetPath("process_nondumpable_crash"), c.argument}));
    ASSERT_FALSE(HoldsPtrace(EffectiveCapabilities(std::to_string(session.launcherPid()))));
    LauncherStatusResponse status;
    ASSERT_TRUE(session.call(START, LauncherStartRequest(), &status));
    const pid_t target = session.targetPid();
    ASSERT_TRUE(WaitUntil(
        [&] {
          return session.call(STATUS, LauncherStatusRequest(), &status) &&
                 status.status() != LauncherStatusResponse::RUNNING;
        },
        LauncherSession::kConnectMs));
    ASSERT_EQ(status.status(), LauncherStatusResponse::CRASHED);
    const std::string warning =
        "[WARNING] The crash log of Quarn (pid " + std::to_string(target) +
        ") holds no memory and no maps: the kernel refused them (the target is not dumpable "
        "and the launcher lacks CAP_SYS_PTRACE).";
    EXPECT_EQ(HasLine(status.logmessages(), warning), c.refused) << Joined(status.logmessages());
    EXPECT_TRUE(HasLine(status.logmessages(), "[INFO]    Crashlog found."))
        << Joined(status.logmessages());
    const std::string& log = status.crashlog();
    EXPECT_EQ(log.rfind("QUARN-CRASHLOG V1 launcher Linux-x86_64\r\n", 0), 0u) << log;
    EXPECT_NE(log.find("Registers:"), std::string::npos) << log;
    // Registers only: after them the stack dump, the libraries and the memory dumps are
    // empty sections, their titles alone.
    const size_t stack = log.find("Stack dump:");
    ASSERT_NE(stack, std::string::npos) << log;
    std::string titles;
    for (const char ch : log.substr(stack)) {
      if (!std::isspace(static_cast<unsigned char>(ch))) titles += ch;
    }
    EXPECT_EQ(titles == "Stackdump:UsedLibraries:Memorydumps:", c.refused) << log;
    ASSERT_TRUE(session.call(STOP, LauncherStopRequest(), &status));
  }
}

}  // namespace
