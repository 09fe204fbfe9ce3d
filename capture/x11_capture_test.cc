// clang-format off
// gtest before x11_capture.h: Xlib's macros (None, Bool) break gtest's headers.
#include <gtest/gtest.h>

#include "capture/x11_capture.h"
// clang-format on

#include <X11/Xutil.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "capture/ximage_conversion.h"
#include "tests/support/root_painter.h"
#include "tests/support/xvfb_server.h"

namespace {

const int kWidth = 61;  // odd, so rows of 32-bit pixels and RGB rows differ in alignment
const int kHeight = 37;

std::vector<uint8_t> Bytes(const RgbImage* image) {
  if (image == nullptr) return {};
  return std::vector<uint8_t>(image->data(), image->data() + image->byteCount());
}

// The root window fetched through XGetImage and converted pixel by pixel with XGetPixel.
std::vector<uint8_t> PerPixelGrab(const std::string& display) {
  Display* connection = XOpenDisplay(display.c_str());
  if (connection == nullptr) return {};
  Screen* screen = DefaultScreenOfDisplay(connection);
  XImage* image = XGetImage(connection, RootWindowOfScreen(screen), 0, 0, WidthOfScreen(screen),
                            HeightOfScreen(screen), AllPlanes, ZPixmap);
  std::vector<uint8_t> rgb(static_cast<size_t>(image->width) * image->height * 3);
  ConvertXImagePerPixel(*image, rgb.data());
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

TEST(X11CaptureTest, GrabsShowThePaintedScreenOverBothTransports) {
  XvfbServer server(std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x24");
  ASSERT_TRUE(server.running());
  const char* display = server.displayName().c_str();
  X11Capture shared(display);
  X11Capture socket(display, false);
  EXPECT_TRUE(shared.usesSharedMemory());
  EXPECT_FALSE(socket.usesSharedMemory());
  EXPECT_EQ(shared.screenWidth(), static_cast<uint64_t>(kWidth));
  EXPECT_EQ(shared.screenHeight(), static_cast<uint64_t>(kHeight));

  // Repainting between grabs shows that the kept shared segment is refilled every time, and
  // that each grab after the first, converting into the storage of the one before it (with
  // the segment's pages dropped and mapped again in between), is exact.
  for (ScreenContent content :
       {ScreenContent::kPhoto, ScreenContent::kText, ScreenContent::kFlat}) {
    SCOPED_TRACE(static_cast<int>(content));
    const std::vector<uint8_t> painted = MakeScreenContent(content, kWidth, kHeight);
    ASSERT_TRUE(PaintRoot(display, painted));
    RgbImage* image = shared.grab();
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->width(), static_cast<uint64_t>(kWidth));
    EXPECT_EQ(image->height(), static_cast<uint64_t>(kHeight));
    EXPECT_EQ(Bytes(image), painted);
    EXPECT_EQ(Bytes(socket.grab()), painted);
    EXPECT_EQ(PerPixelGrab(display), painted);
  }
}

TEST(X11CaptureTest, SixteenBitGrabAgreesWithXGetPixel) {
  XvfbServer server(std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x16");
  ASSERT_TRUE(server.running());
  const char* display = server.displayName().c_str();
  std::vector<uint8_t> painted = MakeScreenContent(ScreenContent::kPhoto, kWidth, kHeight);
  // Pure primaries and white in the first row must come back exactly.
  const uint8_t kCorner[] = {0xff, 0, 0, 0, 0xff, 0, 0, 0, 0xff, 0xff, 0xff, 0xff};
  std::copy(std::begin(kCorner), std::end(kCorner), painted.begin());
  ASSERT_TRUE(PaintRoot(display, painted));

  for (bool allowSharedMemory : {true, false}) {
    SCOPED_TRACE(allowSharedMemory);
    X11Capture capture(display, allowSharedMemory);
    const std::vector<uint8_t> grabbed = Bytes(capture.grab());
    EXPECT_EQ(grabbed, PerPixelGrab(display));
    EXPECT_EQ(grabbed, As565(painted));
    ASSERT_GE(grabbed.size(), sizeof(kCorner));
    EXPECT_EQ(std::vector<uint8_t>(grabbed.begin(), grabbed.begin() + sizeof(kCorner)),
              std::vector<uint8_t>(std::begin(kCorner), std::end(kCorner)));
  }
}

// The size is the one of connection time; once the screen is smaller the server refuses the
// grab, which must give no image rather than end the process.
TEST(X11CaptureTest, RefusedGrabGivesNoImage) {
  XvfbServer server("320x240x24");
  ASSERT_TRUE(server.running());
  const char* display = server.displayName().c_str();
  X11Capture shared(display);
  X11Capture socket(display, false);
  ASSERT_NE(shared.grab(), nullptr);
  ASSERT_NE(socket.grab(), nullptr);

  const std::string shrink = "DISPLAY=" + server.displayName() + " xrandr --fb 160x120 2>/dev/null";
  // xrandr complains about its output but resizes the screen: its exit status says nothing.
  ASSERT_NE(std::system(shrink.c_str()), -1);
  ASSERT_EQ(X11Capture(display).screenWidth(), 160u);

  EXPECT_EQ(shared.grab(), nullptr);
  EXPECT_EQ(socket.grab(), nullptr);
}

TEST(X11CaptureDeathTest, UnreachableServerEndsTheProcess) {
  const std::string display = ":" + std::to_string(XvfbServer::FreeDisplayNumber(900));
  EXPECT_EXIT(X11Capture capture(display.c_str()), testing::ExitedWithCode(1),
              testing::Eq("Unable to access DISPLAY " + display + "!\n"));
}

}  // namespace
