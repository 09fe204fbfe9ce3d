// clang-format off
// gtest before Xlib: its macros (None, Bool) break gtest's headers.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
// clang-format on

#include "capture/x11_capture.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "capture/grab_session.h"
#include "capture/md5_context.h"
#include "capture/screen_pixel_format.h"
#include "capture/ximage_conversion.h"
#include "tests/support/grabbed_resize.h"
#include "tests/support/proc_probe.h"
#include "tests/support/root_painter.h"
#include "tests/support/screen_resizer.h"
#include "tests/support/stopped_process.h"
#include "tests/support/wait_until.h"
#include "tests/support/xvfb_server.h"

namespace {

const int kWidth = 61;  // odd, so rows of 32-bit pixels and RGB rows differ in alignment
const int kHeight = 37;

std::vector<uint8_t> Bytes(const PixelView& pixels) {
  return std::vector<uint8_t>(pixels.data(), pixels.data() + pixels.byteCount());
}

// A session over the real source on display; null when it cannot be opened.
std::unique_ptr<GrabSession> Session(const std::string& display, bool allowSharedMemory,
                                     bool expectSharedMemory) {
  std::unique_ptr<X11Capture> source = X11Capture::open(display.c_str(), allowSharedMemory);
  if (source == nullptr) return nullptr;
  EXPECT_EQ(source->usesSharedMemory(), expectSharedMemory);
  return std::make_unique<GrabSession>(std::move(source));
}

// The root window fetched through XGetImage and converted pixel by pixel with XGetPixel.
std::vector<uint8_t> PerPixelGrab(const std::string& display) {
  Display* connection = XOpenDisplay(display.c_str());
  if (connection == nullptr) return {};
  Screen* screen = DefaultScreenOfDisplay(connection);
  XImage* image = XGetImage(connection, RootWindowOfScreen(screen), 0, 0, WidthOfScreen(screen),
                            HeightOfScreen(screen), AllPlanes, ZPixmap);
  std::vector<uint8_t> rgb(static_cast<size_t>(image->width) * image->height * 3);
  ConvertXImagePerPixel(*image, ReadScreenPixelFormat(connection, screen), rgb.data());
  XDestroyImage(image);
  XCloseDisplay(connection);
  return rgb;
}

// What a 5-6-5 server keeps of 8-bit colours, widened back as the conversion does.
std::vector<uint8_t> As565(std::vector<uint8_t> rgb) {
  for (size_t i = 0; i < rgb.size(); ++i) {
    const int bits = i % 3 == 1 ? 6 : 5;
    const int kept = rgb[i] >> (8 - bits);
    rgb[i] = static_cast<uint8_t>((kept << (8 - bits)) | (kept >> (2 * bits - 8)));
  }
  return rgb;
}

// What this process holds that a source must give back: sockets, and mappings of System V
// shared memory.
int OpenSockets() {
  int count = 0;
  if (DIR* fds = opendir("/proc/self/fd")) {
    while (const dirent* entry = readdir(fds)) {
      char target[64] = {};
      const std::string path = std::string("/proc/self/fd/") + entry->d_name;
      if (readlink(path.c_str(), target, sizeof(target) - 1) > 0 &&
          std::string(target).rfind("socket:", 0) == 0) {
        ++count;
      }
    }
    closedir(fds);
  }
  return count;
}

int SharedSegmentsMapped() {
  std::ifstream maps("/proc/self/maps");
  int count = 0;
  for (std::string line; std::getline(maps, line);) {
    if (line.find("/SYSV") != std::string::npos) ++count;
  }
  return count;
}

TEST(X11CaptureTest, GrabsShowThePaintedScreenOverBothTransports) {
  XvfbServer server(std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x24");
  ASSERT_TRUE(server.running());
  const std::string& display = server.displayName();
  std::unique_ptr<X11Capture> probe = X11Capture::open(display.c_str(), false);
  ASSERT_NE(probe, nullptr);
  EXPECT_EQ(probe->width(), static_cast<uint64_t>(kWidth));
  EXPECT_EQ(probe->height(), static_cast<uint64_t>(kHeight));
  std::unique_ptr<GrabSession> shared = Session(display, true, true);
  std::unique_ptr<GrabSession> socket = Session(display, false, false);
  ASSERT_NE(shared, nullptr);
  ASSERT_NE(socket, nullptr);

  // Repainting between grabs shows that the kept shared segment is refilled every time, and
  // that each grab after the first, converting over the one before it (with the source's
  // memory given back and taken again by the encodings in between), is exact.
  for (ScreenContent content :
       {ScreenContent::kPhoto, ScreenContent::kText, ScreenContent::kFlat}) {
    SCOPED_TRACE(static_cast<int>(content));
    const std::vector<uint8_t> painted = MakeScreenContent(content, kWidth, kHeight);
    ASSERT_TRUE(PaintRoot(display, painted));
    for (GrabSession* session : {shared.get(), socket.get()}) {
      ASSERT_TRUE(session->grab(false));
      EXPECT_EQ(session->pixels().width(), static_cast<uint64_t>(kWidth));
      EXPECT_EQ(session->pixels().height(), static_cast<uint64_t>(kHeight));
      EXPECT_EQ(Bytes(session->pixels()), painted);
      EXPECT_EQ(session->digest(), Md5DigestTextOf(painted.data(), painted.size()));
      std::string png;
      EXPECT_TRUE(session->encode(&png));
    }
    EXPECT_EQ(PerPixelGrab(display), painted);
  }
}

TEST(X11CaptureTest, SixteenBitGrabAgreesWithXGetPixel) {
  XvfbServer server(std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x16");
  ASSERT_TRUE(server.running());
  const std::string& display = server.displayName();
  std::vector<uint8_t> painted = MakeScreenContent(ScreenContent::kPhoto, kWidth, kHeight);
  // Pure primaries and white in the first row must come back exactly.
  const uint8_t kCorner[] = {0xff, 0, 0, 0, 0xff, 0, 0, 0, 0xff, 0xff, 0xff, 0xff};
  std::copy(std::begin(kCorner), std::end(kCorner), painted.begin());
  ASSERT_TRUE(PaintRoot(display, painted));

  for (bool allowSharedMemory : {true, false}) {
    SCOPED_TRACE(allowSharedMemory);
    std::unique_ptr<GrabSession> session = Session(display, allowSharedMemory, allowSharedMemory);
    ASSERT_NE(session, nullptr);
    ASSERT_TRUE(session->grab(false));
    const std::vector<uint8_t> grabbed = Bytes(session->pixels());
    EXPECT_EQ(grabbed, PerPixelGrab(display));
    EXPECT_EQ(grabbed, As565(painted));
    ASSERT_GE(grabbed.size(), sizeof(kCorner));
    EXPECT_EQ(std::vector<uint8_t>(grabbed.begin(), grabbed.begin() + sizeof(kCorner)),
              std::vector<uint8_t>(std::begin(kCorner), std::end(kCorner)));
  }
}

// A screen resized through RandR, larger (to an odd width), smaller than its output's mode and
// back: each grab over each transport is the screen at its new size, not the part of it that
// the old size covers, nor a refused fetch; the shared segment is made again at that size.
TEST(X11CaptureTest, ResizedScreenIsFetchedAtItsNewSize) {
  std::unique_ptr<XvfbServer> server = XvfbServer::Other(
      "Xvnc", {"-geometry", "200x120", "-depth", "24", "-SecurityTypes", "None", "-rfbport", "-1"});
  if (!server->running()) GTEST_SKIP() << "Xvnc is missing or refused the screen";
  const std::string& display = server->displayName();
  std::unique_ptr<X11Capture> shared = X11Capture::open(display.c_str());
  std::unique_ptr<X11Capture> socket = X11Capture::open(display.c_str(), false);
  ASSERT_NE(shared, nullptr);
  ASSERT_NE(socket, nullptr);
  ASSERT_TRUE(shared->usesSharedMemory());
  const X11Capture* sources[] = {shared.get(), socket.get()};
  GrabSession sessions[] = {GrabSession(std::move(shared)), GrabSession(std::move(socket))};
  ASSERT_TRUE(sessions[0].grab(false));
  ASSERT_TRUE(sessions[1].grab(false));

  const struct {
    int width, height;
    ScreenContent content;
  } kSizes[] = {{261, 171, ScreenContent::kPhoto},
                {150, 90, ScreenContent::kText},
                {200, 120, ScreenContent::kPhoto},
                {200, 120, ScreenContent::kText}};
  for (const auto& size : kSizes) {
    SCOPED_TRACE(testing::Message() << size.width << "x" << size.height);
    std::string error;
    ASSERT_TRUE(ResizeScreen(display, size.width, size.height, &error)) << error;
    const std::vector<uint8_t> painted = MakeScreenContent(size.content, size.width, size.height);
    ASSERT_TRUE(PaintRoot(display, painted));
    for (int i = 0; i < 2; ++i) {
      SCOPED_TRACE(i == 0 ? "shared memory" : "socket");
      ASSERT_TRUE(sessions[i].grab(i == 0));
      EXPECT_EQ(sources[i]->width(), static_cast<uint64_t>(size.width));
      EXPECT_EQ(sources[i]->height(), static_cast<uint64_t>(size.height));
      EXPECT_EQ(sessions[i].pixels().width(), static_cast<uint64_t>(size.width));
      EXPECT_EQ(sessions[i].pixels().height(), static_cast<uint64_t>(size.height));
      EXPECT_EQ(Bytes(sessions[i].pixels()), painted);
      EXPECT_EQ(sessions[i].digest(), Md5DigestTextOf(painted.data(), painted.size()));
      std::string png;
      EXPECT_TRUE(sessions[i].encode(&png));
    }
    EXPECT_TRUE(sources[0]->usesSharedMemory());
  }
}

// A resize the server makes after a grab looked for one and before the server reads its fetch
// (held back here by another client's server grab), larger and then smaller (not below the
// output's mode, which RandR refuses): the fetch, made at the old size, learns of the change by
// the event ahead of its reply and is made again at the new size, neither answered with the old
// top-left part nor refused.
TEST(X11CaptureTest, ResizeBeforeTheServerReadsTheFetchIsFollowed) {
  std::unique_ptr<XvfbServer> server = XvfbServer::Other(
      "Xvnc", {"-geometry", "200x120", "-depth", "24", "-SecurityTypes", "None", "-rfbport", "-1"});
  if (!server->running()) GTEST_SKIP() << "Xvnc is missing or refused the screen";
  const std::string& display = server->displayName();
  const struct { int width, height; } kSizes[] = {{261, 171}, {230, 140}};
  for (bool allowSharedMemory : {true, false}) {
    SCOPED_TRACE(allowSharedMemory ? "shared memory" : "socket");
    std::string error;
    ASSERT_TRUE(ResizeScreen(display, 200, 120, &error)) << error;
    // The background tiles what the screen gains: the grabs show more than one colour.
    ASSERT_TRUE(PaintRoot(display, MakeScreenContent(ScreenContent::kPhoto, 200, 120)));
    std::unique_ptr<X11Capture> capture = X11Capture::open(display.c_str(), allowSharedMemory);
    ASSERT_NE(capture, nullptr);
    ASSERT_EQ(capture->usesSharedMemory(), allowSharedMemory);
    const X11Capture* source = capture.get();
    GrabSession session(std::move(capture));
    ASSERT_TRUE(session.grab(false));
    for (const auto& size : kSizes) {
      SCOPED_TRACE(testing::Message() << size.width << "x" << size.height);
      GrabbedResize holder(display);
      ASSERT_TRUE(holder.held());
      std::atomic<pid_t> grabber{0};
      std::packaged_task<bool()> task([&grabber, &session] {
        grabber = gettid();
        return session.grab(false);
      });
      std::future<bool> grabbed = task.get_future();
      std::thread thread(std::move(task));
      const bool waiting =
          WaitUntil([&] { return grabber != 0 && SleepsInPoll(getpid(), grabber); }, 10000);
      const bool resized = holder.resize(size.width, size.height);
      holder.release();
      if (grabbed.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        std::fprintf(stderr, "a grab held back by a server grab did not return\n");
        std::abort();  // the thread still runs on this frame
      }
      thread.join();
      ASSERT_TRUE(waiting) << "the grab never waited for the server";
      ASSERT_TRUE(resized) << "RandR refused the size";
      ASSERT_TRUE(grabbed.get());
      EXPECT_EQ(source->width(), static_cast<uint64_t>(size.width));
      EXPECT_EQ(source->height(), static_cast<uint64_t>(size.height));
      EXPECT_EQ(session.pixels().width(), static_cast<uint64_t>(size.width));
      EXPECT_EQ(session.pixels().height(), static_cast<uint64_t>(size.height));
      EXPECT_EQ(Bytes(session.pixels()), PerPixelGrab(display));
      EXPECT_EQ(source->usesSharedMemory(), allowSharedMemory);
    }
  }
}

// What a source does once its server was killed: its fetch, whether it is lost then, a second
// fetch, and its end, in this order on one thread (Xlib keeps a broken display locked for the
// thread that met the break).
struct AfterTheKill {
  bool fetched = true;
  bool lost = false;
  bool fetchedAgain = true;
};
AfterTheKill FetchAndEnd(std::unique_ptr<X11Capture> capture) {
  AfterTheKill after;
  after.fetched = capture->fetch() != nullptr;
  after.lost = capture->lost();
  after.fetchedAgain = capture->fetch() != nullptr;
  capture.reset();
  return after;
}

// The server killed between fetches, or while a fetch waits for its reply (the server is
// stopped first, so the request is surely out): the fetch gives null instead of ending the
// process, the source is lost for good, and its end gives back the connection and the shared
// segment. A server restarted on the same display serves a new source.
TEST(X11CaptureTest, KilledServerLeavesALostSource) {
  XvfbServer server("320x240x24");
  ASSERT_TRUE(server.running());
  const std::string& display = server.displayName();
  const struct {
    const char* name;
    bool allowSharedMemory;
    bool duringFetch;
  } kCases[] = {
      {"shared memory, between fetches", true, false},
      {"shared memory, during a fetch", true, true},
      {"socket, between fetches", false, false},
      {"socket, during a fetch", false, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const int sockets = OpenSockets();
    const int segments = SharedSegmentsMapped();
    std::unique_ptr<X11Capture> capture = X11Capture::open(display.c_str(), c.allowSharedMemory);
    ASSERT_NE(capture, nullptr);
    ASSERT_EQ(capture->usesSharedMemory(), c.allowSharedMemory);
    ASSERT_NE(capture->fetch(), nullptr);
    EXPECT_FALSE(capture->lost());

    AfterTheKill after;
    if (c.duringFetch) {
      ASSERT_EQ(kill(server.processId(), SIGSTOP), 0);
      std::atomic<pid_t> fetcher{0};
      std::packaged_task<AfterTheKill()> task([&fetcher, source = std::move(capture)]() mutable {
        fetcher = gettid();
        return FetchAndEnd(std::move(source));
      });
      std::future<AfterTheKill> result = task.get_future();
      std::thread thread(std::move(task));
      const bool waiting =
          WaitUntil([&] { return fetcher != 0 && SleepsInPoll(getpid(), fetcher); }, 10000);
      server.kill();
      if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        std::fprintf(stderr, "a fetch from a killed server did not return\n");
        std::abort();  // the thread still runs on this frame
      }
      thread.join();
      EXPECT_TRUE(waiting) << "the fetch never waited for the server";
      after = result.get();
    } else {
      server.kill();
      after = FetchAndEnd(std::move(capture));
    }
    EXPECT_FALSE(after.fetched);
    EXPECT_TRUE(after.lost);
    EXPECT_FALSE(after.fetchedAgain);
    EXPECT_EQ(OpenSockets(), sockets);
    EXPECT_EQ(SharedSegmentsMapped(), segments);

    ASSERT_TRUE(server.restart());
    std::unique_ptr<X11Capture> again = X11Capture::open(display.c_str(), c.allowSharedMemory);
    ASSERT_NE(again, nullptr);
    EXPECT_NE(again->fetch(), nullptr);
    EXPECT_FALSE(again->lost());
  }
}

int ThreadsOfThisProcess() {
  int count = 0;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (const dirent* entry = readdir(tasks)) count += entry->d_name[0] != '.';
    closedir(tasks);
  }
  return count;
}

int64_t MsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start)
      .count();
}

// Room for a slow machine (a sanitizer build, say) beyond the bound.
constexpr int kSlackMs = 5000;
// The bound is counted in whole milliseconds, so it may end up to one early.
constexpr int kClockGrainMs = 2;

// A stopped server at a fetch, or at a source's end, over both transports: the fetch gives
// null once the bound has passed, the source counts as lost and unanswered, and its end takes
// no longer than the bound either, giving the connection and the segment back. Once the server
// goes on, a new source works.
TEST(X11CaptureTest, StoppedServerIsGivenUpAfterTheBound) {
  XvfbServer server("320x240x24");
  ASSERT_TRUE(server.running());
  const std::string& display = server.displayName();
  const struct {
    const char* name;
    bool allowSharedMemory;
    bool atTheEnd;  // stopped after the last fetch, else before one
  } kCases[] = {
      {"shared memory, at a fetch", true, false},
      {"shared memory, at the end", true, true},
      {"socket, at a fetch", false, false},
      {"socket, at the end", false, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const int sockets = OpenSockets();
    const int segments = SharedSegmentsMapped();
    std::unique_ptr<X11Capture> capture = X11Capture::open(display.c_str(), c.allowSharedMemory);
    ASSERT_NE(capture, nullptr);
    ASSERT_EQ(capture->usesSharedMemory(), c.allowSharedMemory);
    ASSERT_NE(capture->fetch(), nullptr);
    StoppedProcess stopped(server.processId());
    ASSERT_TRUE(stopped.stopped());
    auto start = std::chrono::steady_clock::now();
    if (!c.atTheEnd) {
      EXPECT_EQ(capture->fetch(), nullptr);
      const int64_t waited = MsSince(start);
      EXPECT_GE(waited, X11Capture::kAnswerBoundMs - kClockGrainMs);
      EXPECT_LT(waited, X11Capture::kAnswerBoundMs + kSlackMs);
      EXPECT_TRUE(capture->lost());
      EXPECT_TRUE(capture->unanswered());
      start = std::chrono::steady_clock::now();
      EXPECT_EQ(capture->fetch(), nullptr);
    }
    capture.reset();
    EXPECT_LT(MsSince(start), X11Capture::kAnswerBoundMs + kSlackMs);
    EXPECT_EQ(OpenSockets(), sockets);
    EXPECT_EQ(SharedSegmentsMapped(), segments);

    stopped.resume();
    std::unique_ptr<X11Capture> again = X11Capture::open(display.c_str(), c.allowSharedMemory);
    ASSERT_NE(again, nullptr);
    EXPECT_NE(again->fetch(), nullptr);
    EXPECT_FALSE(again->lost());
    EXPECT_FALSE(again->unanswered());
  }
}

// A server stopped before the open: the open gives null once the bound has passed, saying that
// the server did not answer; another open meanwhile says so after the bound too, with no second
// thread waiting. Once the server goes on, the waiting open closes what it opened, and the next
// open works.
TEST(X11CaptureTest, StoppedServerAtTheOpenIsUnansweredAfterTheBound) {
  XvfbServer server("320x240x24");
  ASSERT_TRUE(server.running());
  const std::string& display = server.displayName();
  const int sockets = OpenSockets();
  const int threads = ThreadsOfThisProcess();
  StoppedProcess stopped(server.processId());
  ASSERT_TRUE(stopped.stopped());
  bool unanswered = false;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(X11Capture::open(display.c_str(), true, &unanswered), nullptr);
  int64_t waited = MsSince(start);
  EXPECT_TRUE(unanswered);
  EXPECT_GE(waited, X11Capture::kAnswerBoundMs - kClockGrainMs);
  EXPECT_LT(waited, X11Capture::kAnswerBoundMs + kSlackMs);

  unanswered = false;
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(X11Capture::open(display.c_str(), true, &unanswered), nullptr);
  waited = MsSince(start);
  EXPECT_TRUE(unanswered);
  EXPECT_GE(waited, X11Capture::kAnswerBoundMs - kClockGrainMs);
  EXPECT_LT(waited, X11Capture::kAnswerBoundMs + kSlackMs);
  EXPECT_EQ(ThreadsOfThisProcess(), threads + 1) << "one open waits, and only one";

  stopped.resume();
  std::unique_ptr<X11Capture> capture = X11Capture::open(display.c_str(), true, &unanswered);
  ASSERT_NE(capture, nullptr);
  EXPECT_FALSE(unanswered);
  EXPECT_NE(capture->fetch(), nullptr);
  capture.reset();
  EXPECT_TRUE(WaitUntil([&] { return OpenSockets() == sockets; }, kSlackMs))
      << "the late open kept its connection";
  EXPECT_TRUE(WaitUntil([&] { return ThreadsOfThisProcess() == threads; }, kSlackMs))
      << "the late open's thread still runs";
}

TEST(X11CaptureTest, UnreachableServerGivesNoSource) {
  const std::string display = ":" + std::to_string(XvfbServer::FreeDisplayNumber(900));
  EXPECT_EQ(X11Capture::open(display.c_str()), nullptr);
}

}  // namespace
