// The real launcher against the largest requests a driver can send: none may make it hold
// much more than a screenshot does, keep what it took, or abort when memory is short.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <string>

#include "generated/launcher.pb.h"
#include "link/message_parser.h"
#include "tests/support/frame_bytes.h"
#include "tests/support/launcher_session.h"
#include "tests/support/proc_probe.h"
#include "tests/support/root_painter.h"
#include "tests/support/sanitized.h"
#include "tests/support/target_path.h"
#include "tests/support/xvfb_server.h"

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr long long kMiB = 1024LL * 1024;

// A request frame of type with payload as its bytes.
std::string Frame(int type, const std::string& payload) {
  return AsString(FrameAround(static_cast<uint8_t>(type), REQUEST,
                              reinterpret_cast<const uint8_t*>(payload.data()), payload.size()));
}

// count copies of field.
std::string Fields(const std::string& field, size_t count) {
  std::string payload;
  payload.reserve(field.size() * count);
  for (size_t i = 0; i < count; ++i) payload += field;
  return payload;
}

// As many known digests as a request may hold, with a time limit so that they count.
std::string MostDigests() {
  LauncherScreenshotRequest request;
  request.set_knownmd5stimeoutms(0);
  const std::string digest = "0x0123456789abcdef0123456789abcdef";
  while (request.ByteSizeLong() + 36 <= Message::kMaxPayloadLength) request.add_knownmd5s(digest);
  return request.SerializeAsString();
}

// The request that took 2 GB: 64 MiB of empty knownMD5s.
const std::string& HugeRequest() {
  static const std::string frame = Frame(SCREENSHOT, Fields(std::string("\x0a\x00", 2), 32 << 20));
  return frame;
}

class LauncherRequestBoundsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb.running());
    ASSERT_TRUE(
        PaintRoot(xvfb.displayName(), MakeScreenContent(ScreenContent::kPhoto, kWidth, kHeight)));
  }

  // Launches with options and starts the target; the target's pid.
  pid_t Launch(const std::vector<std::string>& options) {
    return harness.launchAndStart({TargetPath("process_sleep"), "60"}, options);
  }

  // A screenshot request answered with an image, or not.
  void ExpectScreenshot(const std::string& frame) {
    ASSERT_TRUE(harness.connection().sendRaw(frame));
    std::unique_ptr<Message::Parser> answer =
        harness.connection().receive(LauncherSession::kResponseMs);
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer->kind(), RESPONSE_OK);
    std::unique_ptr<google::protobuf::Message> decoded = answer->decode();
    ASSERT_NE(decoded, nullptr);
    EXPECT_TRUE(static_cast<LauncherScreenshotResponse&>(*decoded).has_md5());
  }

  // frame is refused without an answer; the launcher connects again (-connecttimeout 0).
  void ExpectRefusedAndReconnect(const std::string& frame) {
    ASSERT_TRUE(harness.connection().sendRaw(frame));
    EXPECT_EQ(harness.connection().receive(LauncherSession::kResponseMs), nullptr);
    EXPECT_FALSE(harness.connection().isOpen());
    ASSERT_TRUE(harness.accept());
    ASSERT_TRUE(harness.handshake());
  }

  XvfbServer xvfb{std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x24"};
  LauncherSession harness{xvfb.displayName()};
};

TEST_F(LauncherRequestBoundsTest, NoRequestCostsMuchMoreThanAScreenshot) {
  const pid_t target = Launch({"-connecttimeout", "0"});
  ASSERT_GT(target, 0);
  LauncherScreenshotResponse shot;
  ASSERT_TRUE(harness.call(SCREENSHOT, LauncherScreenshotRequest(), &shot));
  ASSERT_TRUE(shot.has_imagedata());
  const pid_t launcher = harness.launcherPid();
  const long long screenshotPeak = StatusBytes(launcher, "VmHWM");
  const long long residentBefore = StatusBytes(launcher, "VmRSS");

  // Within the bounds: answered.
  ASSERT_NO_FATAL_FAILURE(ExpectScreenshot(Frame(SCREENSHOT, MostDigests())));
  // The most fields, each as costly as a field within the payload bound can be.
  const std::string undeclared30 = std::string("\x4a\x1e", 2) + std::string(30, 'u');
  ASSERT_NO_FATAL_FAILURE(
      ExpectScreenshot(Frame(SCREENSHOT, Fields(undeclared30, Message::kMaxRequestFields))));
  // Within the payload bound, over the field bound: refused before they are decoded.
  const std::string emptyDigest("\x0a\x00", 2);
  const std::string undeclaredEmpty("\x4a\x00", 2);
  const size_t fieldsThatFit = Message::kMaxPayloadLength / 2;
  ASSERT_NO_FATAL_FAILURE(
      ExpectRefusedAndReconnect(Frame(SCREENSHOT, Fields(emptyDigest, fieldsThatFit))));
  ASSERT_NO_FATAL_FAILURE(
      ExpectRefusedAndReconnect(Frame(STATUS, Fields(undeclaredEmpty, fieldsThatFit))));

  const long long peak = StatusBytes(launcher, "VmHWM");
  const long long resident = StatusBytes(launcher, "VmRSS");
  std::printf(
      "launcher: peak %lld KiB after a screenshot, %lld KiB after the largest requests; "
      "resident %lld KiB before them, %lld KiB after\n",
      screenshotPeak / 1024, peak / 1024, residentBefore / 1024, resident / 1024);
#ifndef ZDV_SANITIZED
  // A 640x480 screenshot raises the peak by some 2 MiB. The costliest request, the frame with
  // a copy and its 32768 fields as objects, takes some 5 MiB; 2 GB it once was.
  EXPECT_LE(peak, screenshotPeak + 8 * kMiB);
  // And it is given back.
  EXPECT_LE(resident, residentBefore + 2 * kMiB);
#endif

  // The request that took 2 GB fails the header test, as any over-long frame does.
  harness.connection().sendRaw(HugeRequest());
  EXPECT_EQ(harness.waitForExit(), 0) << harness.program().standardError();
  std::printf("launcher: peak %lld KiB over its whole run\n",
              harness.program().peakResidentBytes() / 1024);
#ifndef ZDV_SANITIZED
  EXPECT_LE(harness.program().peakResidentBytes(), peak + kMiB);
#endif
  EXPECT_FALSE(ProcessAlive(target));
}

// The launcher under an address-space limit of 1 GiB, as a farm's ulimit -v sets it: what it
// once aborted on is refused, and the target (left running with -noquit) lives on.
TEST_F(LauncherRequestBoundsTest, UnderAnAddressSpaceLimitNothingAborts) {
#ifdef ZDV_SANITIZED
  GTEST_SKIP() << "the sanitizers reserve far more address space than the limit";
#endif
  const pid_t target = Launch({"-noquit"});
  ASSERT_GT(target, 0);
  const rlimit limit = {1024 * kMiB, 1024 * kMiB};
  ASSERT_EQ(prlimit(harness.launcherPid(), RLIMIT_AS, &limit, nullptr), 0);
  ASSERT_LT(StatusBytes(harness.launcherPid(), "VmSize"), 1024 * kMiB);

  ASSERT_NO_FATAL_FAILURE(ExpectScreenshot(Frame(SCREENSHOT, MostDigests())));
  harness.connection().sendRaw(HugeRequest());
  EXPECT_EQ(harness.waitForExit(), 0) << harness.program().standardError();
  EXPECT_TRUE(ProcessAlive(target));
}

}  // namespace
