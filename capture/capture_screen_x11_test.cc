#include "capture/capture_screen_x11.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "capture/fake_idle_clock.h"
#include "capture/fake_screen_source.h"
#include "capture/md5_context.h"
#include "capture/rgb_image.h"
#include "capture/x11_capture.h"
#include "log/logger.h"
#include "tests/support/logged_lines.h"
#include "tests/support/png_decode.h"
#include "tests/support/proc_probe.h"
#include "tests/support/root_painter.h"
#include "tests/support/wait_until.h"
#include "tests/support/xvfb_server.h"

namespace {

const int kWidth = 40;
const int kHeight = 30;
const char kDisplay[] = ":7";
const char kStatusLine[] = "[FINE]    status asked";

// Runs for the first runningChecks status calls, then counts as stopped.
class FakeLauncher : public LauncherInterface {
 public:
  bool handshake(const LauncherHandshakeRequest&, LauncherHandshakeResponse&) override {
    return true;
  }
  bool start(const LauncherStartRequest&, LauncherStatusResponse&) override { return true; }
  bool stop(const LauncherStopRequest&, LauncherStatusResponse& response) override {
    ++stopCalls;
    response.set_status(LauncherStatusResponse::STOPPED);
    return true;
  }
  bool status(const LauncherStatusRequest& request, LauncherStatusResponse& response) override {
    EXPECT_FALSE(request.has_processid());
    ++statusCalls;
    Logger::instance().log(FINE, "status asked");
    if (statusCalls > runningChecks) {
      response.set_status(LauncherStatusResponse::STOPPED);
      return true;
    }
    if (setStatus) response.set_status(reportedStatus);
    return result;
  }
  void quit() override {}

  int runningChecks = 1000;
  bool result = true;
  bool setStatus = true;
  LauncherStatusResponse::StatusType reportedStatus = LauncherStatusResponse::RUNNING;
  int statusCalls = 0;
  int stopCalls = 0;
};

// Simulated time: every reading moves on by stepUs, every pause on the link by its length.
// onSleep, when set, runs in each pause; once linked is false, a pause finds the link gone.
class FakeClock : public RecaptureClock, public LinkWatchInterface {
 public:
  explicit FakeClock(int64_t stepUs) : stepUs(stepUs) {}
  timeval now() override {
    timeval time = {static_cast<time_t>(1700000000 + nowUs / 1000000),
                    static_cast<suseconds_t>(nowUs % 1000000)};
    nowUs += stepUs;
    return time;
  }
  bool waitWhileLinked(int32_t ms) override {
    sleeps.push_back(ms);
    nowUs += int64_t{ms} * 1000;
    if (onSleep) onSleep();
    return linked;
  }

  int64_t stepUs;
  bool linked = true;
  std::function<void()> onSleep;
  int64_t nowUs = 999999;  // a microsecond carry on the first pause checks the arithmetic
  std::vector<int32_t> sleeps;
};

LauncherScreenshotRequest Request(const std::vector<std::string>& known, bool withLimit,
                                  int32_t limitMs = 0) {
  LauncherScreenshotRequest request;
  for (const std::string& md5 : known) request.add_knownmd5s(md5);
  if (withLimit) request.set_knownmd5stimeoutms(limitMs);
  return request;
}

// A capturer of a fake 40x30 screen (the start-up size too) on simulated time.
class CaptureScreenX11Test : public testing::Test {
 protected:
  // Builds the capturer with its screen showing content and empties the log buffer; returns
  // the content's digest. The screen is made when the capturer opens its source.
  std::string build(const std::vector<uint8_t>& content, int64_t clockStepUs = 0) {
    auto fakeClock = std::make_unique<FakeClock>(clockStepUs);
    clock = fakeClock.get();
    capturer = std::make_unique<CaptureScreenX11>(
        &launcher, kDisplay, kWidth, kHeight,
        [this, content](bool* unanswered) -> std::unique_ptr<ScreenSource> {
          ++opens;
          *unanswered = silent;
          if (!openable || silent) return nullptr;
          FakeScreenSource::Format format;
          format.depth = screenDepth;
          auto source = std::make_unique<FakeScreenSource>(screenWidth, kHeight, format);
          if (screenWidth == kWidth && screenDepth == 24) source->paint(content);
          screen = source.get();
          return source;
        },
        std::move(fakeClock));
    logger.clearMessages();
    return Md5DigestTextOf(content.data(), content.size());
  }

  Logger logger{FINEST, false};
  FakeLauncher launcher;
  int screenWidth = kWidth;  // of the screen made at the next open
  int screenDepth = 24;      // likewise; only 24 shows the content
  bool openable = true;      // whether the next open succeeds
  bool silent = false;       // whether the next open meets a server that does not answer
  int opens = 0;
  FakeScreenSource* screen = nullptr;  // owned by the capturer once opened
  FakeClock* clock = nullptr;
  std::unique_ptr<CaptureScreenX11> capturer;
  LauncherScreenshotResponse response;
};

TEST_F(CaptureScreenX11Test, ConstructionDigestsAWhiteScreenAndOpensNothing) {
  const std::string white = RgbImage(kWidth, kHeight, 0xff).md5String();
  CaptureScreenX11 capture(&launcher, kDisplay, kWidth, kHeight, [this](bool*) {
    ++opens;
    return nullptr;
  });
  EXPECT_EQ(LoggedLines(logger),
            std::vector<std::string>{"[FINE]    Blank screenshot has MD5: " + white});
  EXPECT_TRUE(capture.isBlank(white));
  EXPECT_FALSE(capture.isBlank(RgbImage(kWidth, kHeight, 0xfe).md5String()));
  EXPECT_EQ(launcher.statusCalls, 0);
  EXPECT_EQ(opens, 0);
}

TEST_F(CaptureScreenX11Test, UnknownScreenIsSentWithItsDigest) {
  const std::vector<uint8_t> painted = MakeScreenContent(ScreenContent::kPhoto, kWidth, kHeight);
  const std::string md5 = build(painted);

  ASSERT_TRUE(capturer->screenshot(Request({}, false), response, *clock));
  EXPECT_EQ(response.md5(), md5);
  EXPECT_TRUE(response.has_blank());
  EXPECT_FALSE(response.blank());
  EXPECT_EQ(response.format(), "png");
  EXPECT_EQ(response.width(), kWidth);
  EXPECT_EQ(response.height(), kHeight);
  EXPECT_EQ(LoggedLines(logger), (std::vector<std::string>{
                                     kStatusLine,
                                     "[FINE]    Screenshot MD5: " + md5 + " (size 40x30)",
                                     "[FINE]    Screenshot is unknown.",
                                     "[FINE]    Screenshot is unknown, attaching to response.",
                                 }));
  EXPECT_TRUE(clock->sleeps.empty());
  // Exactly the encoder's file of the grab, not merely one that decodes alike.
  std::unique_ptr<uint8_t[]> pixels(new uint8_t[painted.size()]);
  std::copy(painted.begin(), painted.end(), pixels.get());
  RgbImage reference(kWidth, kHeight, std::move(pixels));
  const uint8_t* png = nullptr;
  uint64_t pngSize = 0;
  ASSERT_TRUE(reference.toPng(&png, &pngSize));
  EXPECT_EQ(response.imagedata(), std::string(reinterpret_cast<const char*>(png), pngSize));
  DecodedPng decoded;
  ASSERT_TRUE(DecodePng(png, pngSize, &decoded));
  EXPECT_EQ(decoded.rgb, painted);

  // The lasting source serves the next request too, and the one after a change.
  LauncherScreenshotResponse second;
  ASSERT_TRUE(capturer->screenshot(Request({}, false), second, *clock));
  EXPECT_EQ(second.md5(), md5);
  EXPECT_EQ(second.imagedata(), response.imagedata());
  const std::vector<uint8_t> text = MakeScreenContent(ScreenContent::kText, kWidth, kHeight);
  screen->paint(text);
  LauncherScreenshotResponse third;
  ASSERT_TRUE(capturer->screenshot(Request({}, true, -1), third, *clock));
  EXPECT_EQ(third.md5(), Md5DigestTextOf(text.data(), text.size()));
  ASSERT_TRUE(DecodePng(reinterpret_cast<const uint8_t*>(third.imagedata().data()),
                        third.imagedata().size(), &decoded));
  EXPECT_EQ(decoded.rgb, text);
  EXPECT_EQ(opens, 1);
}

TEST_F(CaptureScreenX11Test, KnownDigestNeedsATimeLimit) {
  const std::string md5 = build(MakeScreenContent(ScreenContent::kText, kWidth, kHeight));
  const std::vector<std::string> known = {"0x00000000000000000000000000000000", md5};

  // With a limit: one grab, no pause, no image.
  ASSERT_TRUE(capturer->screenshot(Request(known, true, 5000), response, *clock));
  EXPECT_EQ(response.md5(), md5);
  EXPECT_FALSE(response.blank());
  EXPECT_FALSE(response.has_format());
  EXPECT_FALSE(response.has_imagedata());
  EXPECT_EQ(launcher.statusCalls, 1);
  EXPECT_TRUE(clock->sleeps.empty());
  EXPECT_EQ(LoggedLines(logger).back(), "[FINE]    Screenshot is already in the database.");

  // Without one, nothing counts as known and the image is sent.
  LauncherScreenshotResponse unlimited;
  ASSERT_TRUE(capturer->screenshot(Request(known, false), unlimited, *clock));
  EXPECT_EQ(unlimited.md5(), md5);
  EXPECT_TRUE(unlimited.has_imagedata());
}

// Only the exact digest text matches.
TEST_F(CaptureScreenX11Test, DigestComparisonIsExact) {
  const std::string md5 = build(MakeScreenContent(ScreenContent::kFlat, kWidth, kHeight), 1000);
  std::string upper = md5;
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  const std::vector<std::string> near = {upper, "0x" + upper.substr(2), md5.substr(2), md5 + " ",
                                         md5.substr(0, 33)};
  ASSERT_TRUE(capturer->screenshot(Request(near, true, 0), response, *clock));
  EXPECT_EQ(response.md5(), md5);
  EXPECT_TRUE(response.has_imagedata());
  EXPECT_EQ(launcher.statusCalls, 1);
}

TEST_F(CaptureScreenX11Test, WhiteScreenIsBlankAndNeverSent) {
  const std::string white =
      build(std::vector<uint8_t>(static_cast<size_t>(kWidth) * kHeight * 3, 0xff));
  // Blank wins over known: the grabs go on until the limit has passed.
  ASSERT_TRUE(capturer->screenshot(Request({white}, true, 1200), response, *clock));
  EXPECT_EQ(response.md5(), white);
  EXPECT_TRUE(response.blank());
  EXPECT_FALSE(response.has_imagedata());
  EXPECT_FALSE(response.has_format());
  EXPECT_EQ(launcher.statusCalls, 4);
  EXPECT_EQ(screen->fetches, 4);
  EXPECT_EQ(LoggedLines(logger)[2], "[FINE]    Screenshot is blank.");

  LauncherScreenshotResponse unlimited;
  ASSERT_TRUE(capturer->screenshot(Request({}, false), unlimited, *clock));
  EXPECT_TRUE(unlimited.blank());
  EXPECT_FALSE(unlimited.has_imagedata());
}

// The screen resized between screenshots, larger, smaller and back: each answer's digest, size
// line and PNG are the screen at its new size, and the blank digest stays the one of the
// start-up size, so that a white screen of another size is sent as an unknown one.
TEST_F(CaptureScreenX11Test, ResizedScreenIsAnsweredAtItsNewSize) {
  build(MakeScreenContent(ScreenContent::kText, kWidth, kHeight));
  ASSERT_TRUE(capturer->screenshot(Request({}, false), response, *clock));
  const struct {
    int width, height;
    bool white;
  } kSizes[] = {{57, 44, false}, {57, 44, true},          {23, 17, false},
                {23, 30, false}, {kWidth, kHeight, true}, {kWidth, kHeight, false}};
  for (const auto& size : kSizes) {
    const std::string name = std::to_string(size.width) + "x" + std::to_string(size.height);
    SCOPED_TRACE(name + (size.white ? ", white" : ""));
    screen->resize(size.width, size.height);
    const std::vector<uint8_t> content =
        size.white ? SolidRgb(size.width, size.height, 0xff, 0xff, 0xff)
                   : MakeScreenContent(ScreenContent::kPhoto, size.width, size.height);
    screen->paint(content);
    logger.clearMessages();
    LauncherScreenshotResponse answer;
    ASSERT_TRUE(capturer->screenshot(Request({}, false), answer, *clock));
    const std::string md5 = Md5DigestTextOf(content.data(), content.size());
    EXPECT_EQ(answer.md5(), md5);
    const bool blank = size.white && size.width == kWidth && size.height == kHeight;
    EXPECT_EQ(answer.blank(), blank);
    std::string digestLine = "[FINE]    Screenshot MD5: " + md5;
    digestLine += " (size " + name + ")";
    std::vector<std::string> lines = {kStatusLine, digestLine};
    if (blank) {
      lines.push_back("[FINE]    Screenshot is blank.");
      EXPECT_FALSE(answer.has_imagedata());
    } else {
      lines.push_back("[FINE]    Screenshot is unknown.");
      lines.push_back("[FINE]    Screenshot is unknown, attaching to response.");
      EXPECT_EQ(answer.width(), size.width);
      EXPECT_EQ(answer.height(), size.height);
      DecodedPng png;
      ASSERT_TRUE(DecodePng(reinterpret_cast<const uint8_t*>(answer.imagedata().data()),
                            answer.imagedata().size(), &png));
      EXPECT_EQ(png.rgb, content);
    }
    EXPECT_EQ(LoggedLines(logger), lines);
  }
  EXPECT_EQ(opens, 1);
}

// An unknown screen under a 1200 ms limit, with grabs that take no simulated time: grabs at
// 0, 500, 1000 and 1500 ms, and the fourth one is sent.
TEST_F(CaptureScreenX11Test, RecaptureLoopRunsUntilTheLimitHasPassed) {
  const std::string md5 = build(MakeScreenContent(ScreenContent::kPhoto, kWidth, kHeight));
  ASSERT_TRUE(capturer->screenshot(Request({}, true, 1200), response, *clock));

  const std::string digestLine = "[FINE]    Screenshot MD5: " + md5 + " (size 40x30)";
  std::vector<std::string> expected;
  for (const char* elapsed : {"0", "500", "1000"}) {
    expected.insert(expected.end(),
                    {kStatusLine, digestLine, "[FINE]    Screenshot is unknown.",
                     std::string("[FINEST]  Sleeping for 500 milliseconds to grab another "
                                 "screenshot. Time passed = ") +
                         elapsed + "."});
  }
  expected.insert(expected.end(), {kStatusLine, digestLine, "[FINE]    Screenshot is unknown.",
                                   "[FINEST]  Recapture timeout at 1500 > 1200",
                                   "[FINE]    Screenshot is unknown, attaching to response."});
  EXPECT_EQ(LoggedLines(logger), expected);
  EXPECT_EQ(clock->sleeps, (std::vector<int32_t>{500, 500, 500}));
  EXPECT_EQ(screen->fetches, 4);
  EXPECT_TRUE(response.has_imagedata());
}

// A pause that finds the driver's link gone ends the call there, under a limit that has far
// to go: no further grab, no PNG, no line of its own. The next request is served as before.
TEST_F(CaptureScreenX11Test, LinkGoneInAPauseAbandonsTheScreenshot) {
  const std::string md5 = build(MakeScreenContent(ScreenContent::kPhoto, kWidth, kHeight));
  int pauses = 0;
  clock->onSleep = [this, &pauses] { clock->linked = ++pauses < 2; };
  EXPECT_FALSE(capturer->screenshot(Request({}, true, 60000), response, *clock));

  const std::string digestLine = "[FINE]    Screenshot MD5: " + md5 + " (size 40x30)";
  std::vector<std::string> expected;
  for (const char* elapsed : {"0", "500"}) {
    expected.insert(expected.end(),
                    {kStatusLine, digestLine, "[FINE]    Screenshot is unknown.",
                     std::string("[FINEST]  Sleeping for 500 milliseconds to grab another "
                                 "screenshot. Time passed = ") +
                         elapsed + "."});
  }
  EXPECT_EQ(TakeLoggedLines(logger), expected);
  EXPECT_EQ(clock->sleeps, (std::vector<int32_t>{500, 500}));
  EXPECT_EQ(screen->fetches, 2);
  EXPECT_FALSE(response.has_imagedata());

  clock->onSleep = nullptr;
  clock->linked = true;
  LauncherScreenshotResponse next;
  ASSERT_TRUE(capturer->screenshot(Request({}, false), next, *clock));
  EXPECT_EQ(next.md5(), md5);
  EXPECT_TRUE(next.has_imagedata());
  EXPECT_EQ(opens, 1);
}

// The elapsed time is rounded to the nearest millisecond and must exceed the limit.
TEST_F(CaptureScreenX11Test, ElapsedTimeRounding) {
  const struct {
    int32_t limitMs;
    int64_t grabUs;  // simulated time between two clock readings
    int grabs;
  } kCases[] = {
      {0, 0, 2},     // 0 is not more than 0: one pause, then 500 > 0
      {0, 499, 2},   // 0.499 ms rounds to 0
      {0, 500, 1},   // 0.5 ms rounds up to 1
      {-1, 0, 1},    // a negative limit has always passed
      {1000, 0, 4},  // 1000 is not more than 1000
      {999, 0, 3},   // 1000 > 999
  };
  const std::string md5 = build(MakeScreenContent(ScreenContent::kText, kWidth, kHeight));
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << "limit " << c.limitMs << " grab " << c.grabUs << " us");
    clock->stepUs = c.grabUs;
    launcher.statusCalls = 0;
    LauncherScreenshotResponse each;
    ASSERT_TRUE(capturer->screenshot(Request({}, true, c.limitMs), each, *clock));
    EXPECT_EQ(launcher.statusCalls, c.grabs);
    EXPECT_EQ(each.md5(), md5);
    EXPECT_TRUE(each.has_imagedata());
  }
}

TEST_F(CaptureScreenX11Test, TargetNotRunningGivesNoDigest) {
  const struct {
    const char* name;
    bool result;
    bool setStatus;
    LauncherStatusResponse::StatusType status;
  } kCases[] = {
      {"status call failed", false, true, LauncherStatusResponse::RUNNING},
      {"no status in the response", true, false, LauncherStatusResponse::RUNNING},
      {"stopped", true, true, LauncherStatusResponse::STOPPED},
      {"crashed", true, true, LauncherStatusResponse::CRASHED},
      {"frozen", true, true, LauncherStatusResponse::FROZEN},
  };
  build(MakeScreenContent(ScreenContent::kPhoto, kWidth, kHeight));
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    launcher.result = c.result;
    launcher.setStatus = c.setStatus;
    launcher.reportedStatus = c.status;
    logger.clearMessages();
    LauncherScreenshotResponse each;
    ASSERT_TRUE(capturer->screenshot(Request({}, true, 5000), each, *clock));
    EXPECT_EQ(
        LoggedLines(logger),
        (std::vector<std::string>{kStatusLine, "[FINE]    Appears that Quarn is no longer running",
                                  "[WARNING] Unable to compress PNG!"}));
    EXPECT_FALSE(each.has_md5());
    EXPECT_FALSE(each.has_blank());
    EXPECT_FALSE(each.has_imagedata());
  }
  EXPECT_EQ(screen->fetches, 0);
}

TEST_F(CaptureScreenX11Test, TargetEndingDuringTheLoopSendsTheLastGrab) {
  const std::vector<uint8_t> painted = MakeScreenContent(ScreenContent::kText, kWidth, kHeight);
  const std::string md5 = build(painted);
  launcher.runningChecks = 2;
  ASSERT_TRUE(capturer->screenshot(Request({}, true, 5000), response, *clock));
  EXPECT_EQ(launcher.statusCalls, 3);
  EXPECT_EQ(response.md5(), md5);
  EXPECT_FALSE(response.blank());
  DecodedPng decoded;
  ASSERT_TRUE(DecodePng(reinterpret_cast<const uint8_t*>(response.imagedata().data()),
                        response.imagedata().size(), &decoded));
  EXPECT_EQ(decoded.rgb, painted);
}

// A grab that the source refuses fails that screenshot only; the request still succeeds, and
// the next one grabs again from the same source.
TEST_F(CaptureScreenX11Test, RefusedGrabIsReportedNotFatal) {
  const std::string md5 = build(MakeScreenContent(ScreenContent::kPhoto, kWidth, kHeight));
  ASSERT_TRUE(capturer->screenshot(Request({}, false), response, *clock));
  EXPECT_EQ(response.md5(), md5);
  logger.clearMessages();
  screen->refuse(true);
  for (bool withLimit : {false, true}) {
    SCOPED_TRACE(withLimit ? "with a limit" : "single grab");
    LauncherScreenshotResponse each;
    ASSERT_TRUE(capturer->screenshot(Request({}, withLimit, 5000), each, *clock));
    EXPECT_EQ(TakeLoggedLines(logger),
              (std::vector<std::string>{kStatusLine, "[WARNING] Unable to grab the screen!",
                                        "[WARNING] Unable to compress PNG!"}));
    EXPECT_FALSE(each.has_md5());
    EXPECT_FALSE(each.has_imagedata());
  }
  screen->refuse(false);
  LauncherScreenshotResponse again;
  ASSERT_TRUE(capturer->screenshot(Request({}, false), again, *clock));
  EXPECT_EQ(again.md5(), md5);
  EXPECT_EQ(opens, 1);
}

// A screen whose pixel format cannot be converted fails each screenshot after one grab, with a
// warning naming the format and the display, rather than send a made-up picture as the screen;
// the connection is kept and the target left alone.
TEST_F(CaptureScreenX11Test, UnconvertibleScreenFailsTheScreenshot) {
  screenDepth = 8;
  build(MakeScreenContent(ScreenContent::kPhoto, kWidth, kHeight));
  for (bool withLimit : {false, true}) {
    SCOPED_TRACE(withLimit ? "with a limit" : "single grab");
    LauncherScreenshotResponse failed;
    EXPECT_FALSE(capturer->screenshot(Request({}, withLimit, 5000), failed, *clock));
    EXPECT_EQ(
        TakeLoggedLines(logger),
        (std::vector<std::string>{
            kStatusLine, "[WARNING] Unable to convert the pixels (fake depth 8) of DISPLAY :7!"}));
    EXPECT_EQ(failed.ByteSizeLong(), 0u) << failed.ShortDebugString();
    EXPECT_TRUE(clock->sleeps.empty());
  }
  EXPECT_EQ(opens, 1);
  EXPECT_EQ(launcher.stopCalls, 0);
}

// Not there at the first screenshot: the program is to end, as at start-up; nothing is
// logged (the program says why itself) and nothing else is tried.
TEST_F(CaptureScreenX11Test, DisplayUnreachableAtTheFirstScreenshotEndsTheProgram) {
  build(MakeScreenContent(ScreenContent::kPhoto, kWidth, kHeight));
  openable = false;
  EXPECT_FALSE(capturer->displayUnreachable());
  EXPECT_FALSE(capturer->screenshot(Request({}, false), response, *clock));
  EXPECT_TRUE(capturer->displayUnreachable());
  EXPECT_EQ(TakeLoggedLines(logger), std::vector<std::string>{});
  EXPECT_EQ(response.ByteSizeLong(), 0u);
  EXPECT_EQ(launcher.statusCalls, 0);
}

// A server that is there but does not answer at the first screenshot is no reason to end the
// program: that screenshot fails with the warning, and the next one tries again.
TEST_F(CaptureScreenX11Test, SilentServerAtTheFirstScreenshotFailsItAlone) {
  const std::string md5 = build(MakeScreenContent(ScreenContent::kPhoto, kWidth, kHeight));
  silent = true;
  EXPECT_FALSE(capturer->screenshot(Request({}, false), response, *clock));
  EXPECT_FALSE(capturer->displayUnreachable());
  EXPECT_EQ(TakeLoggedLines(logger),
            std::vector<std::string>{"[WARNING] the X server at :7 does not answer"});
  EXPECT_EQ(response.ByteSizeLong(), 0u);
  EXPECT_EQ(launcher.statusCalls, 0);

  // Gone since: no longer the first screenshot, so it fails alone too.
  silent = false;
  openable = false;
  EXPECT_FALSE(capturer->screenshot(Request({}, false), response, *clock));
  EXPECT_FALSE(capturer->displayUnreachable());
  EXPECT_EQ(TakeLoggedLines(logger),
            std::vector<std::string>{"[WARNING] Unable to access DISPLAY :7!"});

  openable = true;
  LauncherScreenshotResponse back;
  ASSERT_TRUE(capturer->screenshot(Request({}, false), back, *clock));
  EXPECT_EQ(back.md5(), md5);
  EXPECT_EQ(opens, 3);
}

// A display that cannot be reached after one was, or whose connection breaks or whose server
// stops answering at a grab, fails that screenshot: no field, a warning naming the display,
// the target left alone. Each screenshot after the loss tries to open the display again, and
// one succeeds once it is back.
TEST_F(CaptureScreenX11Test, LostDisplayFailsTheScreenshotUntilItIsBack) {
  const std::string md5 = build(MakeScreenContent(ScreenContent::kPhoto, kWidth, kHeight));
  const std::string unreachable = "[WARNING] Unable to access DISPLAY :7!";
  const std::string lost = "[WARNING] Lost the connection to DISPLAY :7!";
  const std::string silentServer = "[WARNING] the X server at :7 does not answer";
  const std::string digestLine = "[FINE]    Screenshot MD5: " + md5 + " (size 40x30)";
  // A loop's lines up to its second grab, then warning.
  const auto loopThen = [&](const std::string& warning) {
    return std::vector<std::string>{
        kStatusLine,
        digestLine,
        "[FINE]    Screenshot is unknown.",
        "[FINEST]  Sleeping for 500 milliseconds to grab another screenshot. Time passed = 0.",
        kStatusLine,
        warning};
  };

  const struct {
    const char* name;
    bool withLimit;
    bool duringLoop;  // lost in the pause after the first grab, else before the call
    bool silent;      // the server stops answering rather than going away
    std::vector<std::string> lines;
  } kCases[] = {
      {"single grab", false, false, false, {kStatusLine, lost}},
      {"first grab of a loop", true, false, false, {kStatusLine, lost}},
      {"re-capture loop", true, true, false, loopThen(lost)},
      {"single grab, silent server", false, false, true, {kStatusLine, silentServer}},
      {"re-capture loop, silent server", true, true, true, loopThen(silentServer)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    LauncherScreenshotResponse before;
    ASSERT_TRUE(capturer->screenshot(Request({}, false), before, *clock));
    ASSERT_EQ(before.md5(), md5);
    logger.clearMessages();
    const int opensBefore = opens;
    const bool silentServer = c.silent;
    const auto loss = [this, silentServer] {
      if (silentServer) {
        screen->stopAnswering();
      } else {
        screen->lose();
      }
    };
    if (c.duringLoop) {
      clock->onSleep = loss;
    } else {
      loss();
    }
    LauncherScreenshotResponse failed;
    EXPECT_FALSE(capturer->screenshot(Request({}, c.withLimit, 5000), failed, *clock));
    clock->onSleep = nullptr;
    EXPECT_EQ(TakeLoggedLines(logger), c.lines);
    EXPECT_EQ(failed.ByteSizeLong(), 0u) << failed.ShortDebugString();

    openable = false;
    LauncherScreenshotResponse stillGone;
    EXPECT_FALSE(capturer->screenshot(Request({}, c.withLimit, 5000), stillGone, *clock));
    EXPECT_EQ(TakeLoggedLines(logger), std::vector<std::string>{unreachable});
    EXPECT_EQ(stillGone.ByteSizeLong(), 0u);

    openable = true;
    LauncherScreenshotResponse back;
    ASSERT_TRUE(capturer->screenshot(Request({}, false), back, *clock));
    EXPECT_EQ(back.md5(), md5);
    EXPECT_TRUE(back.has_imagedata());
    EXPECT_EQ(opens, opensBefore + 2);
  }
  EXPECT_FALSE(capturer->displayUnreachable());
  EXPECT_EQ(launcher.stopCalls, 0);
}

// An unknown screen whose PNG cannot be made (no columns): both warnings, in the procedure's
// order, whether the PNG was started with the grab or after the re-grabs.
TEST_F(CaptureScreenX11Test, PngFailureIsLoggedWhereTheImageIsEncoded) {
  screenWidth = 0;
  const std::string md5 = build({});
  for (bool withLimit : {false, true}) {
    SCOPED_TRACE(withLimit ? "with a limit" : "single grab");
    LauncherScreenshotResponse each;
    ASSERT_TRUE(capturer->screenshot(Request({}, withLimit, -1), each, *clock));
    std::vector<std::string> expected = {kStatusLine,
                                         "[FINE]    Screenshot MD5: " + md5 + " (size 0x30)",
                                         "[FINE]    Screenshot is unknown."};
    if (withLimit) expected.push_back("[FINEST]  Recapture timeout at 0 > -1");
    expected.insert(expected.end(),
                    {"[WARNING] Ouch! Error in libpng!", "[WARNING] Unable to compress PNG!"});
    EXPECT_EQ(TakeLoggedLines(logger), expected);
    EXPECT_EQ(each.md5(), md5);
    EXPECT_FALSE(each.blank());
    EXPECT_FALSE(each.has_imagedata());
    EXPECT_FALSE(each.has_format());
  }
}

// The real source on a real server: the bare X background stops the target; the grab is
// neither digested nor blank, and since it is not known either, it is sent.
TEST(CaptureScreenX11BackgroundTest, BareBackgroundStopsTheTarget) {
  XvfbServer server("1600x1200x24", {"-retro"});
  ASSERT_TRUE(server.running());
  Logger logger(FINEST, false);
  FakeLauncher launcher;
  const std::string& display = server.displayName();
  CaptureScreenX11 capturer(
      &launcher, display, 1600, 1200,
      [&display](bool*) { return X11Capture::open(display.c_str()); },
      std::make_unique<FakeClock>(0));
  logger.clearMessages();
  FakeClock link(0);  // the first grab ends the loop: no pause

  LauncherScreenshotResponse response;
  ASSERT_TRUE(capturer.screenshot(Request({}, true, 5000), response, link));
  EXPECT_EQ(launcher.stopCalls, 1);
  EXPECT_EQ(launcher.statusCalls, 1);
  EXPECT_FALSE(response.has_md5());
  EXPECT_FALSE(response.has_blank());
  EXPECT_EQ(LoggedLines(logger),
            (std::vector<std::string>{kStatusLine, "[WARNING] X Background detected!",
                                      "[FINE]    Screenshot is unknown, attaching to response."}));
  DecodedPng decoded;
  ASSERT_TRUE(DecodePng(reinterpret_cast<const uint8_t*>(response.imagedata().data()),
                        response.imagedata().size(), &decoded));
  EXPECT_EQ(Md5DigestTextOf(decoded.rgb.data(), decoded.rgb.size()), X_BACKGROUND_MD5);
}

// The real source on a real server, on simulated idle time: the shared segment stays mapped
// while screenshots come less than a second apart, each counting the second anew, and is
// given back a second after the last; the next screenshot maps it again and sends the same
// bytes.
TEST(CaptureScreenX11IdleTest, SharedSegmentIsGivenBackAfterASecondWithoutScreenshots) {
  const int width = 1024;
  const int height = 768;
  XvfbServer server("1024x768x24");
  ASSERT_TRUE(server.running());
  const std::string& display = server.displayName();
  ASSERT_TRUE(PaintRoot(display, MakeScreenContent(ScreenContent::kText, width, height)));
  Logger logger(FINEST, false);
  FakeLauncher launcher;
  auto idleClock = std::make_unique<FakeIdleClock>();
  FakeIdleClock* idle = idleClock.get();
  bool sharedMemory = false;
  CaptureScreenX11 capturer(
      &launcher, display, width, height,
      [&](bool*) -> std::unique_ptr<ScreenSource> {
        std::unique_ptr<X11Capture> capture = X11Capture::open(display.c_str());
        sharedMemory = capture != nullptr && capture->usesSharedMemory();
        return capture;
      },
      std::make_unique<FakeClock>(0), std::move(idleClock));
  const auto resident = [] { return SysvSegmentsResidentBytes(getpid()); };
  const long long segmentBytes = 4LL * width * height;
  FakeClock link(0);  // single grabs and known screens: no pause

  LauncherScreenshotResponse first;
  ASSERT_TRUE(capturer.screenshot(Request({}, false), first, link));
  ASSERT_TRUE(sharedMemory);
  ASSERT_FALSE(first.imagedata().empty());
  // A known screen is not encoded, so nothing of the segment is given back while it is read.
  const LauncherScreenshotRequest known = Request({first.md5()}, true, 0);
  const struct {
    const char* name;
    bool screenshot;  // one comes first
    int idleMs;       // then this much time passes
    long long resident;
  } kSteps[] = {
      {"a screenshot maps all of it", true, 0, segmentBytes},
      {"it stays just short of a second", false, 999, segmentBytes},
      {"a screenshot within the second counts it anew", true, 999, segmentBytes},
      {"a second after the last screenshot it is given back", false, 1, 0},
      {"a screenshot maps it again", true, 0, segmentBytes},
  };
  for (const auto& step : kSteps) {
    SCOPED_TRACE(step.name);
    LauncherScreenshotResponse response;
    if (step.screenshot) {
      ASSERT_TRUE(capturer.screenshot(known, response, link));
      EXPECT_EQ(response.md5(), first.md5());
    }
    if (step.idleMs > 0) {
      idle->advance(step.idleMs);
      // The timer has looked at the new time, and given the segment back if it was due then.
      ASSERT_TRUE(WaitUntil([&] { return idle->waitingNow(); }, 5000, 1));
    }
    EXPECT_EQ(resident(), step.resident);
  }
  LauncherScreenshotResponse again;
  ASSERT_TRUE(capturer.screenshot(Request({}, false), again, link));
  EXPECT_EQ(again.md5(), first.md5());
  EXPECT_EQ(again.imagedata(), first.imagedata());
}

}  // namespace
