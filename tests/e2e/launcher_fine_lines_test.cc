// The real launcher at FINE and FINEST through a whole session whose driver refuses the first
// attempts: every log line the driver, the console and the log file get is one the protocol
// lists, in its order, byte for byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "driver/driver_connection.h"
#include "generated/launcher.pb.h"
#include "link/socket_base.h"
#include "log/shared_helpers.h"
#include "tests/support/child_process.h"
#include "tests/support/launcher_session.h"
#include "tests/support/link_test_util.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/screen_and_scratch.h"
#include "tests/support/target_path.h"
#include "tests/support/xvfb_server.h"

namespace {

constexpr int kResponseMs = 10000;
// The launcher tries once a second; by then its first attempts have been refused.
constexpr int32_t kRefusedForMs = 2500;

using Lines = std::vector<std::string>;

Lines Of(const google::protobuf::RepeatedPtrField<std::string>& lines) {
  return Lines(lines.begin(), lines.end());
}

void Append(Lines* all, const Lines& more) { all->insert(all->end(), more.begin(), more.end()); }

// What the console's standard output prints of these lines (no warnings among them).
std::string OnTheConsole(const Lines& lines) {
  std::string text;
  for (const std::string& line : lines) {
    if (line.rfind("[INFO]    ", 0) == 0) text += "\x1b[22;32m";
    text += line + "\x1b[22;37m\n";
  }
  return text;
}

std::string InTheFile(const Lines& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

class LauncherFineLinesTest : public WithScreenAndScratch<::testing::TestWithParam<const char*>> {};

TEST_P(LauncherFineLinesTest, ASessionAfterRefusedAttemptsLogsTheProtocolsLinesOnly) {
  const std::string verbosity = GetParam();
  const bool finest = verbosity == "FINEST";
  uint16_t port = 0;
  link_test::ScopedFd bound(link_test::BindLoopback(false, &port));  // refuses until listen()
  ASSERT_NE(bound.get(), -1);
  const std::string logFile = scratch.file("zdv.log");
  const std::string target = TargetPath("process_sleep");
  ChildProcess launcher({LauncherPath(), "-console", "-log", logFile, "-verbosity", verbosity,
                         "-display", xvfb.displayName(), "-host", "127.0.0.1", "-port",
                         std::to_string(port), "-connecttimeout", "0", "-bin", target, "60"},
                        {});
  ASSERT_TRUE(launcher.started());
  SleepMs(kRefusedForMs);
  ASSERT_EQ(::listen(bound.get(), 1), 0);
  DriverConnection driver(
      std::make_unique<SocketBase>(link_test::AcceptWithin(bound.get(), kResponseMs)));
  ASSERT_TRUE(driver.isOpen()) << launcher.standardError();

  MessageKind kind = REQUEST;
  LauncherHandshakeResponse identity;
  LauncherHandshakeRequest hello;
  ASSERT_TRUE(driver.call(HANDSHAKE, &hello, &identity, &kind, kResponseMs));
  // The blank digest is that of a white 320x240 screen; the launcher says it before it runs.
  ASSERT_EQ(identity.logmessages_size(), 6) << identity.DebugString();
  const std::string blank = identity.logmessages(4);
  ASSERT_EQ(blank.rfind("[FINE]    Blank screenshot has MD5: 0x", 0), 0u) << blank;
  Lines sent = {"[FINE]    Zoderuzedivev starting with the following configuration:",
                "[FINE]    \t-bin: " + target,
                "[FINE]    \t-host: 127.0.0.1",
                "[FINE]    \t-port: " + std::to_string(port),
                blank,
                "[FINE]    --> Entering LauncherRunner::run"};
  EXPECT_EQ(Of(identity.logmessages()), sent);

  LauncherStatusRequest statusRequest;
  LauncherStatusResponse status;
  ASSERT_TRUE(driver.call(STATUS, &statusRequest, &status, &kind, kResponseMs));
  Lines expected = {"[INFO]    Status: Quarn is not running."};
  EXPECT_EQ(Of(status.logmessages()), expected);
  Append(&sent, expected);

  // A running target's status and start log nothing.
  LauncherStartRequest startRequest;
  LauncherStatusResponse started;
  ASSERT_TRUE(driver.call(START, &startRequest, &started, &kind, kResponseMs));
  ASSERT_EQ(kind, RESPONSE_OK);
  EXPECT_EQ(Of(started.logmessages()), Lines{});

  // An unknown screen, re-taken while the limit of 0 ms allows: the waits are FINEST lines.
  // A grab quicker than half a millisecond is re-taken once after a pause.
  LauncherScreenshotRequest first;
  first.set_knownmd5stimeoutms(0);
  LauncherScreenshotResponse shot;
  ASSERT_TRUE(driver.call(SCREENSHOT, &first, &shot, &kind, kResponseMs));
  ASSERT_EQ(kind, RESPONSE_OK);
  const std::string digest = "[FINE]    Screenshot MD5: " + shot.md5() + " (size 320x240)";
  const Lines got = Of(shot.logmessages());
  const std::string sleeping =
      "[FINEST]  Sleeping for 500 milliseconds to grab another screenshot. Time passed = 0.";
  const bool retaken = got.size() > 3 && got[2] == (finest ? sleeping : digest);
  expected = {digest, "[FINE]    Screenshot is unknown."};
  if (retaken && finest) expected.push_back(sleeping);
  if (retaken) Append(&expected, {digest, "[FINE]    Screenshot is unknown."});
  size_t timeout = expected.size();
  if (finest) expected.push_back("[FINEST]  Recapture timeout at ");
  expected.push_back("[FINE]    Screenshot is unknown, attaching to response.");
  if (finest && got.size() == expected.size() && got[timeout].rfind(expected[timeout], 0) == 0) {
    EXPECT_EQ(got[timeout].substr(got[timeout].size() - 4), " > 0") << got[timeout];
    expected[timeout] = got[timeout];
  }
  EXPECT_EQ(got, expected);
  Append(&sent, got);

  LauncherScreenshotRequest again;
  again.add_knownmd5s(shot.md5());
  again.set_knownmd5stimeoutms(0);
  ASSERT_TRUE(driver.call(SCREENSHOT, &again, &shot, &kind, kResponseMs));
  expected = {digest, "[FINE]    Screenshot is already in the database."};
  EXPECT_EQ(Of(shot.logmessages()), expected);
  Append(&sent, expected);

  LauncherStopRequest stopRequest;
  LauncherStatusResponse stopped;
  ASSERT_TRUE(driver.call(STOP, &stopRequest, &stopped, &kind, kResponseMs));
  expected = {"[INFO]    Exited."};
  EXPECT_EQ(Of(stopped.logmessages()), expected);
  Append(&sent, expected);

  ASSERT_TRUE(driver.sendRequest(SHUTDOWN, nullptr, kResponseMs));
  EXPECT_TRUE(driver.waitForClose(kResponseMs));
  ASSERT_EQ(launcher.waitForExit(kResponseMs), 0) << launcher.standardError();

  // The console and the file have every line the driver got, and the runner's exit line.
  sent.push_back("[FINE]    <-- Leaving LauncherRunner::run");
  EXPECT_EQ(launcher.standardOutput(), OnTheConsole(sent));
  EXPECT_EQ(ReadFile(logFile), InTheFile(sent));
  EXPECT_EQ(launcher.standardError(), "");
}

INSTANTIATE_TEST_SUITE_P(FineAndFinest, LauncherFineLinesTest, ::testing::Values("FINE", "FINEST"));

}  // namespace
