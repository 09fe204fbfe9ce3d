// The reference driver tool, starting the real launcher itself, on a private Xvfb: its exit
// status tells whether every step got the answer it expected.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "driver/driver_listener.h"
#include "generated/launcher.pb.h"
#include "link/communicator.h"
#include "tests/support/child_process.h"
#include "tests/support/launcher_session.h"
#include "tests/support/target_path.h"
#include "tests/support/test_certificates.h"
#include "tests/support/wait_until.h"
#include "tests/support/xvfb_server.h"

namespace {

constexpr int kToolTimeoutMs = 30000;
// Longer than the launcher waits between two connection attempts.
constexpr int kComeBackMs = 2500;

// The port the tool says it listens on, or 0 before it has said so.
uint16_t ListeningPort(const std::string& output) {
  const std::string said = "listening on 127.0.0.1:";
  const size_t at = output.find(said);
  return at == std::string::npos
             ? 0
             : static_cast<uint16_t>(std::stoi(output.substr(at + said.size())));
}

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

// A launcher whose connection ended early (here: a request before the handshake) connects
// again. Until it has ended the port stays the driver's, so that it never comes back to a port
// that the system has given to another driver meanwhile, whose session it would take over.
TEST(DriverToolE2eTest, ThePortStaysTheDriversUntilItsLauncherHasEnded) {
  XvfbServer xvfb("320x240x24");
  ASSERT_TRUE(xvfb.running());
  ChildProcess tool({ZDV_DRIVER_TOOL_PATH, "--launcher", LauncherPath(), "status", "handshake",
                     "--", TargetPath("demo_window_target")},
                    {"DISPLAY=" + xvfb.displayName()});
  ASSERT_TRUE(tool.started());
  uint16_t port = 0;
  ASSERT_TRUE(WaitUntil([&] { return (port = ListeningPort(tool.standardOutput())) != 0; },
                        kToolTimeoutMs));
  // Another driver asks for the port as soon as it is free, as one asking for any free port
  // may be given it.
  std::unique_ptr<DriverListener> other;
  ASSERT_TRUE(WaitUntil(
      [&] {
        other = std::make_unique<DriverListener>(port);
        return other->isListening() || tool.waitForEnd(0);
      },
      kToolTimeoutMs, 1));
  if (other->isListening()) {
    EXPECT_EQ(other->accept(kComeBackMs), nullptr)
        << "the launcher came back to port " << port << " after its driver had let it go";
  }
  EXPECT_EQ(tool.waitForExit(kToolTimeoutMs), 1) << tool.standardOutput();
  // Turned away, the launcher ended by itself.
  EXPECT_NE(tool.standardOutput().find("the launcher exited with status 0"), std::string::npos)
      << tool.standardOutput();
}

// One refused TLS connection is one line, however long the tool goes on waiting afterwards.
TEST(DriverToolE2eTest, ARefusedTlsConnectionIsToldOnce) {
  TestCertificates certificates;
  ASSERT_TRUE(certificates.made());
  const TlsFiles driver = certificates.driver();
  ChildProcess tool({ZDV_DRIVER_TOOL_PATH, "--tls-cert=" + driver.certificate,
                     "--tls-key=" + driver.key, "--accept-timeout", "1500", "handshake"},
                    {});
  ASSERT_TRUE(tool.started());
  uint16_t port = 0;
  ASSERT_TRUE(WaitUntil([&] { return (port = ListeningPort(tool.standardOutput())) != 0; },
                        kToolTimeoutMs));
  {
    // A plain launcher's handshake request is no TLS client hello.
    Communicator plain("127.0.0.1", port);
    ASSERT_TRUE(plain.isOpen());
    ASSERT_TRUE(plain.send(Message::Parser(HANDSHAKE, REQUEST, nullptr)));
    ASSERT_TRUE(
        WaitUntil([&] { return tool.standardOutput().find("refused") != std::string::npos; },
                  kToolTimeoutMs));
  }
  EXPECT_EQ(tool.waitForExit(kToolTimeoutMs), 3) << tool.standardOutput();
  const std::string output = tool.standardOutput();
  size_t refusals = 0;
  for (size_t at = output.find("refused a TLS connection"); at != std::string::npos;
       at = output.find("refused a TLS connection", at + 1)) {
    ++refusals;
  }
  EXPECT_EQ(refusals, 1u) << output;
}

}  // namespace
