// The real launcher with a -log file it cannot write: the driver hears of it in a WARNING line
// with the response of the moment it happens, and logging goes on everywhere else.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "generated/launcher.pb.h"
#include "tests/support/launcher_session.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/screen_and_scratch.h"
#include "tests/support/target_path.h"
#include "tests/support/wait_until.h"
#include "tests/support/xvfb_server.h"

namespace {

const char kNotRunning[] = "[INFO]    Status: Quarn is not running.";

std::string Warning(const std::string& path, const std::string& reason) {
  return "[WARNING] The log file " + path + " cannot be written (" + reason +
         "); logging goes on without it";
}

std::vector<std::string> Lines(const google::protobuf::RepeatedPtrField<std::string>& lines) {
  return std::vector<std::string>(lines.begin(), lines.end());
}

class LauncherLogFileTest : public WithScreenAndScratch<> {
 protected:
  // A STATUS request before any START; its log lines.
  std::vector<std::string> StatusLines(LauncherSession* session) {
    LauncherStatusResponse status;
    EXPECT_TRUE(session->call(STATUS, LauncherStatusRequest(), &status));
    return Lines(status.logmessages());
  }
};

TEST_F(LauncherLogFileTest, TheFirstResponseSaysSo) {
  struct Case {
    std::string path;
    std::string reason;
  };
  const Case cases[] = {
      {"/dev/full", "No space left on device"},
      {scratch.file("missing/zdv.log"), "No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    LauncherSession session(xvfb.displayName());
    ASSERT_TRUE(session.launch({TargetPath("process_sleep"), "60"}, {"-log", c.path}));
    LauncherHandshakeResponse identity;
    ASSERT_TRUE(session.handshake(&identity));
    EXPECT_EQ(Lines(identity.logmessages()), std::vector<std::string>{Warning(c.path, c.reason)});
    // Told once: the next lines come alone.
    EXPECT_EQ(StatusLines(&session), std::vector<std::string>{kNotRunning});
    const std::string note = "zoderuzedivev: -log: " + c.path + " cannot be written (" + c.reason +
                             "); logging goes on without it\n";
    // Written by the console writer's thread, which may come a moment after the answers.
    WaitUntil([&] { return session.program().standardError() == note; }, 5000);
    EXPECT_EQ(session.program().standardError(), note);
  }
}

// A file that stops taking lines later (its folder removed, a disk filling up) is told with
// the response whose lines it missed first.
TEST_F(LauncherLogFileTest, AFailureLaterComesWithItsResponse) {
  const std::string folder = scratch.file("logs");
  const std::string file = folder + "/zdv.log";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  LauncherSession session(xvfb.displayName());
  ASSERT_TRUE(session.launchAndHandshake({TargetPath("process_sleep"), "60"}, {"-log", file}));
  EXPECT_EQ(StatusLines(&session), std::vector<std::string>{kNotRunning});
  EXPECT_EQ(ReadFile(file), std::string(kNotRunning) + "\n");

  ASSERT_EQ(unlink(file.c_str()), 0);
  ASSERT_EQ(rmdir(folder.c_str()), 0);
  const std::vector<std::string> expected = {kNotRunning,
                                             Warning(file, "No such file or directory")};
  EXPECT_EQ(StatusLines(&session), expected);
  EXPECT_EQ(StatusLines(&session), std::vector<std::string>{kNotRunning});
  // The note goes through the console writer's thread, which may write it a moment later.
  EXPECT_TRUE(WaitUntil(
      [&] {
        return session.program().standardError().find("zoderuzedivev: -log: " + file) !=
               std::string::npos;
      },
      5000))
      << session.program().standardError();
}

}  // namespace
