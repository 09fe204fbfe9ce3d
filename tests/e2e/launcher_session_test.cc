// The real launcher binary against the real driver library on a private Xvfb: a whole session,
// and the failure paths a user meets first.
#include "tests/support/launcher_session.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "generated/launcher.pb.h"
#include "log/shared_helpers.h"
#include "tests/support/child_process.h"
#include "tests/support/held_port.h"
#include "tests/support/link_test_util.h"
#include "tests/support/png_decode.h"
#include "tests/support/proc_probe.h"
#include "tests/support/response_lines.h"
#include "tests/support/root_painter.h"
#include "tests/support/target_path.h"
#include "tests/support/wait_until.h"
#include "tests/support/xvfb_server.h"

namespace {

// Plays the driver's side of the link towards a launcher run as a child process, and checks its
// answers, log lines, exit status and standard error. The LauncherSessionTest cases share a
// fixture that holds the X server and the session: Launch starts the program and completes the
// handshake, and then the test sends requests one at a time over that connection. The
// LauncherStartupTest cases have no driver to talk to, so they run the program directly and judge
// it by how it exits and what it prints.
constexpr int kResponseTimeoutMs = 10000;
constexpr int kExitTimeoutMs = 10000;

class LauncherSessionTest : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so the tests can take the display and the
  // listening port for granted.
  void SetUp() override {
    ASSERT_TRUE(xvfb.running());
    ASSERT_TRUE(session.listening());
  }

  // The launcher on the private display (DISPLAY unset) with options, then -bin and target,
  // connected and its handshake answered; false when any of it failed.
  bool Launch(const std::vector<std::string>& options, const std::vector<std::string>& target,
              LauncherHandshakeResponse* identity = nullptr) {
    // The two lists change places here: Launch takes the options first, session.launch the target
    // first.
    if (!session.launch(target, options)) {
      // ADD_FAILURE records the failure but does not stop the test, so callers wrap Launch in
      // ASSERT_TRUE.
      ADD_FAILURE() << "no connection: " << session.program().standardError();
      return false;
    }
    if (!session.handshake(identity)) {
      ADD_FAILURE() << "no handshake: " << session.program().standardError();
      return false;
    }
    return true;
  }

  XvfbServer xvfb{"1024x768x24"};
  // Declared after xvfb because it takes the display name from it; members are destroyed in
  // reverse, so the session goes before its X server.
  LauncherSession session{xvfb.displayName()};
};

TEST_F(LauncherSessionTest, FullSessionFromHandshakeToShutdown) {
  LauncherHandshakeResponse identity;
  ASSERT_TRUE(Launch({"-verbosity", "FINE"}, {TargetPath("demo_window_target")}, &identity));
  DriverConnection& connection = session.connection();
  MessageKind kind = REQUEST;
  utsname names;
  ASSERT_EQ(uname(&names), 0);
  EXPECT_EQ(identity.identifier(),
            std::string(names.nodename) + ":" + std::to_string(session.port()));
  EXPECT_EQ(identity.platform(), names.sysname);
  EXPECT_EQ(identity.device(), names.machine);

  LauncherStartRequest start;
  LauncherStatusResponse started;
  ASSERT_TRUE(connection.call(START, &start, &started, &kind, kResponseTimeoutMs));
  EXPECT_EQ(kind, RESPONSE_OK) << Joined(started.logmessages());
  EXPECT_EQ(started.status(), LauncherStatusResponse::RUNNING);

  // Until the target has mapped and drawn its window, and the screen has stopped changing (two
  // grabs in a row alike). The window sits at (40, 40); its red box starts 20, 60 inside it.
  LauncherScreenshotRequest firstShot;
  LauncherScreenshotResponse image;
  DecodedPng png;
  const size_t redBox = (size_t{140} * 1024 + 100) * 3;
  std::string previousMd5;
  bool wellFormed = true;  // every answer so far: a digest and a decodable 1024x768 PNG
  const bool windowShown = WaitUntil(
      [&] {
        previousMd5 = image.md5();
        image.Clear();
        wellFormed = connection.call(SCREENSHOT, &firstShot, &image, &kind, kResponseTimeoutMs) &&
                     kind == RESPONSE_OK && image.has_md5() && !image.blank() &&
                     image.format() == "png" &&
                     DecodePng(reinterpret_cast<const uint8_t*>(image.imagedata().data()),
                               image.imagedata().size(), &png) &&
                     png.width == 1024u && png.height == 768u;
        return !wellFormed || (png.rgb[redBox] == 0xe0 && png.rgb[redBox + 1] == 0x30 &&
                               png.rgb[redBox + 2] == 0x30 && image.md5() == previousMd5);
      },
      10000, 100);
  ASSERT_TRUE(wellFormed) << image.ShortDebugString().substr(0, 300);
  ASSERT_TRUE(windowShown) << "the sample window never showed";

  LauncherScreenshotRequest knownShot;
  knownShot.add_knownmd5s(image.md5());
  knownShot.set_knownmd5stimeoutms(2000);
  LauncherScreenshotResponse known;
  ASSERT_TRUE(connection.call(SCREENSHOT, &knownShot, &known, &kind, kResponseTimeoutMs));
  EXPECT_EQ(known.md5(), image.md5());
  EXPECT_FALSE(known.has_imagedata());
  EXPECT_TRUE(HasLine(known.logmessages(), "[FINE]    Screenshot is already in the database."))
      << Joined(known.logmessages());

  const pid_t target = session.targetPid();
  ASSERT_GT(target, 0);
  ASSERT_EQ(kill(target, SIGUSR1), 0);  // the sample target's cue to crash
  LauncherStatusRequest statusRequest;
  LauncherStatusResponse status;
  google::protobuf::RepeatedPtrField<std::string> statusLines;
  bool answered = true;
  WaitUntil(
      [&] {
        status.Clear();
        answered = connection.call(STATUS, &statusRequest, &status, &kind, kResponseTimeoutMs);
        statusLines.MergeFrom(status.logmessages());
        return !answered || status.status() == LauncherStatusResponse::CRASHED;
      },
      10000, 200);
  ASSERT_TRUE(answered);
  ASSERT_EQ(status.status(), LauncherStatusResponse::CRASHED);
  EXPECT_EQ(status.crashlog().rfind("QUARN-CRASHLOG V1 launcher Linux-x86_64\r\n", 0), 0u)
      << status.crashlog().substr(0, 200);
  EXPECT_TRUE(HasLine(statusLines, "[INFO]    Crashed.")) << Joined(statusLines);
  EXPECT_TRUE(HasLine(statusLines, "[INFO]    Crashlog found.")) << Joined(statusLines);

  ASSERT_TRUE(connection.sendRequest(SHUTDOWN, nullptr, kResponseTimeoutMs));
  EXPECT_TRUE(connection.waitForClose(kResponseTimeoutMs));
  EXPECT_EQ(session.waitForExit(kExitTimeoutMs), 0) << session.program().standardError();
}

TEST_F(LauncherSessionTest, UnexecutableTargetIsRefusedAndReportedStopped) {
  const std::string notExecutable = ::testing::TempDir() + "zdv_e2e_not_executable";
  // The temporary stream is closed at the end of this statement, so the file is written before its
  // mode is set and the launcher sees it.
  std::ofstream(notExecutable) << "#!/bin/sh\n";
  // Without any execute bit even root cannot run the file, so the test holds for every user.
  ASSERT_EQ(chmod(notExecutable.c_str(), 0644), 0);
  ASSERT_TRUE(Launch({}, {notExecutable}));
  DriverConnection& connection = session.connection();
  MessageKind kind = REQUEST;

  LauncherStartRequest start;
  LauncherStatusResponse started;
  // The call succeeds although the start is refused: an error response is still an answer with a
  // status and log lines, so kind is checked apart.
  ASSERT_TRUE(connection.call(START, &start, &started, &kind, kResponseTimeoutMs));
  EXPECT_EQ(kind, RESPONSE_ERROR);
  EXPECT_EQ(started.status(), LauncherStatusResponse::STOPPED);
  EXPECT_TRUE(HasLine(started.logmessages(), "[WARNING] Unable to start."))
      << Joined(started.logmessages());

  // Later requests still work and give the same answer.
  LauncherStatusRequest statusRequest;
  LauncherStatusResponse status;
  ASSERT_TRUE(connection.call(STATUS, &statusRequest, &status, &kind, kResponseTimeoutMs));
  EXPECT_EQ(kind, RESPONSE_OK);
  EXPECT_EQ(status.status(), LauncherStatusResponse::STOPPED);

  // Ends the session by hanging up instead of by SHUTDOWN; the exit status is 0 all the same.
  session.dropConnection();
  EXPECT_EQ(session.waitForExit(kExitTimeoutMs), 0) << session.program().standardError();
  unlink(notExecutable.c_str());
}

// A launcher whose own driver let its port go retries it, and the system may have given the
// port to this session since: here that other launcher's connection comes first. The session
// takes only the one its own launcher makes.
TEST_F(LauncherSessionTest, OnlyItsOwnLaunchersConnectionIsTaken) {
  link_test::ScopedFd stray(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const sockaddr_in address = link_test::LoopbackAddress(session.port());
  ASSERT_EQ(connect(stray.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
  link_test::BoundWaits(stray.get());
  ASSERT_TRUE(Launch({}, {"/bin/true"}));
  EXPECT_TRUE(link_test::PeerClosed(stray.get())) << "the stray connection was not turned away";
}

// The X server is gone by the first screenshot, which opens the lasting connection: the
// launcher says so and ends with status 1, sending no response.
TEST_F(LauncherSessionTest, ServerGoneAtTheFirstScreenshotEndsTheLauncher) {
  ASSERT_TRUE(Launch({}, {"/bin/true"}));
  // Stopped only after the handshake, so the launcher has got through its startup with the display
  // still there.
  xvfb.stop();
  LauncherScreenshotRequest request;
  LauncherScreenshotResponse response;
  MessageKind kind = REQUEST;
  EXPECT_FALSE(
      session.connection().call(SCREENSHOT, &request, &response, &kind, kResponseTimeoutMs));
  EXPECT_EQ(session.waitForExit(kExitTimeoutMs), 1);
  // Compares all of standard error, so any further message would fail the test.
  EXPECT_EQ(session.program().standardError(),
            "Unable to access DISPLAY " + xvfb.displayName() + "!\n");
}

// Between screenshots the launcher holds the last grab's pixels, not its mapping of the
// server's shared image: a while after the last screenshot (a second, on the real clock) no
// page of the segment is resident, and the next screenshot sends the same screen.
TEST_F(LauncherSessionTest, IdleLauncherGivesTheSharedSegmentBack) {
  ASSERT_TRUE(PaintRoot(xvfb.displayName(), MakeScreenContent(ScreenContent::kText, 1024, 768)));
  ASSERT_GT(session.launchAndStart({TargetPath("process_sleep"), "60"}), 0)
      << session.program().standardError();
  DriverConnection& connection = session.connection();
  MessageKind kind = REQUEST;
  LauncherScreenshotRequest unknown;
  LauncherScreenshotResponse first;
  ASSERT_TRUE(connection.call(SCREENSHOT, &unknown, &first, &kind, kResponseTimeoutMs));
  ASSERT_FALSE(first.imagedata().empty()) << Joined(first.logmessages());
  // A known screen is not encoded: the whole segment stays mapped after it.
  LauncherScreenshotRequest known;
  known.add_knownmd5s(first.md5());
  known.set_knownmd5stimeoutms(0);
  LauncherScreenshotResponse recognised;
  const auto asked = std::chrono::steady_clock::now();
  ASSERT_TRUE(connection.call(SCREENSHOT, &known, &recognised, &kind, kResponseTimeoutMs));
  ASSERT_EQ(recognised.md5(), first.md5());
  const pid_t launcher = session.launcherPid();
  const long long mapped = SysvSegmentsResidentBytes(launcher);
  // Read within the second that follows the screenshot (unless this machine is very slow).
  if (std::chrono::steady_clock::now() - asked < std::chrono::milliseconds(1000)) {
    EXPECT_EQ(mapped, 4LL * 1024 * 768);
  }

  EXPECT_TRUE(WaitUntil([&] { return SysvSegmentsResidentBytes(launcher) == 0; }, 10000, 20))
      << SysvSegmentsResidentBytes(launcher) << " bytes of the segment stay resident";
  // Freed for the machine, not only unmapped here: the server maps the segment too.
  EXPECT_TRUE(WaitUntil([&] { return SysvSegmentsCreatedResidentBytes(launcher) == 0; }, 10000, 20))
      << SysvSegmentsCreatedResidentBytes(launcher) << " bytes of the segment stay in memory";
  LauncherScreenshotResponse again;
  ASSERT_TRUE(connection.call(SCREENSHOT, &unknown, &again, &kind, kResponseTimeoutMs));
  EXPECT_EQ(again.md5(), first.md5());
  EXPECT_EQ(again.imagedata(), first.imagedata());
}

TEST(LauncherStartupTest, NoDriverTimesOutAndExitsWithZero) {
  const HeldPort refused;  // bound where nothing listens: every connect is refused
  ASSERT_NE(refused.port(), 0);
  XvfbServer xvfb("640x480x24");
  ASSERT_TRUE(xvfb.running());
  ChildProcess launcher({LauncherPath(), "-console", "-display", xvfb.displayName(), "-host",
                         "127.0.0.1", "-port", std::to_string(refused.port()), "-bin", "/bin/true"},
                        {});
  const int64_t startMs = NowMs();
  // The default connect timeout is 5000 ms, tested after each one-second retry.
  EXPECT_EQ(launcher.waitForExit(15000), 0);
  // Giving up sooner than the timeout would be wrong. The 15000 ms allowed above leaves ten
  // seconds for the last retry and a slow machine.
  EXPECT_GE(NowMs() - startMs, 5000);
  EXPECT_NE(launcher.standardError().find("Timed out waiting for connection after "),
            std::string::npos)
      << launcher.standardError();
}

TEST(LauncherStartupTest, NoDisplayExitsWithOneAndSaysWhatToDo) {
  // Neither a -display option nor the environment, the empty second list, names an X server.
  ChildProcess launcher({LauncherPath(), "-host", "127.0.0.1", "-port", "9", "-bin", "/bin/true"},
                        {});
  EXPECT_EQ(launcher.waitForExit(kExitTimeoutMs), 1);
  EXPECT_EQ(launcher.standardError(),
            "Unable to determine which X11 server to use.\n"
            "Add \"-display :X\", or set the DISPLAY environment variable.\n");
}

TEST(LauncherStartupTest, UnreachableDisplayExitsWithOne) {
  const std::string unused = ":" + std::to_string(XvfbServer::FreeDisplayNumber(900));
  // Each case names the display by option or by environment; message is the whole of standard
  // error expected.
  const struct {
    const char* name;
    std::vector<std::string> options;
    std::vector<std::string> environment;
    std::string message;
  } kCases[] = {
      {"-display", {"-display", unused}, {}, "Unable to access DISPLAY " + unused + "!\n"},
      {"DISPLAY", {}, {"DISPLAY=" + unused}, "Unable to access DISPLAY " + unused + "!\n"},
      // Set but empty still counts as a name.
      {"empty DISPLAY", {}, {"DISPLAY="}, "Unable to access DISPLAY !\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The case's options go in before -bin, which comes last with its target; a case without
    // options adds nothing here.
    std::vector<std::string> argv = {LauncherPath()};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    argv.insert(argv.end(), {"-host", "127.0.0.1", "-port", "9", "-bin", "/bin/true"});
    ChildProcess launcher(argv, c.environment);
    EXPECT_EQ(launcher.waitForExit(kExitTimeoutMs), 1);
    EXPECT_EQ(launcher.standardError(), c.message);
  }
}

}  // namespace
