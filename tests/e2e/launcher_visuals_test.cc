// The real launcher on servers whose screens are not the usual 24-bit RGB: each screenshot's
// digest and PNG are the colours `xwd -root` shows, and different screens digest differently.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "capture/md5_context.h"
#include "generated/launcher.pb.h"
#include "tests/support/launcher_session.h"
#include "tests/support/png_decode.h"
#include "tests/support/root_painter.h"
#include "tests/support/target_path.h"
#include "tests/support/xvfb_server.h"
#include "tests/support/xwd_dump.h"

namespace {

constexpr int kWidth = 200;
constexpr int kHeight = 120;

struct ServerCase {
  const char* name;
  const char* program;
  std::vector<std::string> screen;
};

void PrintTo(const ServerCase& c, std::ostream* out) { *out << c.name; }

const ServerCase kServers[] = {
    {"depth15", "Xvfb", {"-screen", "0", "200x120x15"}},
    {"depth30", "Xvfb", {"-screen", "0", "200x120x30"}},
    {"bgr888",
     "Xvnc",
     {"-geometry", "200x120", "-depth", "24", "-pixelformat", "bgr888", "-SecurityTypes", "None",
      "-rfbport", "-1"}},
};

class LauncherVisualsTest : public testing::TestWithParam<ServerCase> {};

// Two screens of random pixel values in every bit of the channels, one after the other: each
// answer's digest and PNG are xwd's colours (a 15- or 30-bit screen once digested as all black,
// and red and blue of a BGR one came out exchanged).
TEST_P(LauncherVisualsTest, ScreenshotsAreWhatXwdShows) {
  const ServerCase& c = GetParam();
  std::unique_ptr<XvfbServer> server = XvfbServer::Other(c.program, c.screen);
  if (!server->running()) GTEST_SKIP() << c.program << " refused this screen or is missing";
  LauncherSession session(server->displayName());
  ASSERT_TRUE(session.listening());
  ASSERT_GT(session.launchAndStart({TargetPath("process_sleep"), "60"}), 0)
      << session.program().standardError();

  XwdDump format;
  std::string error;
  ASSERT_TRUE(DumpRootWithXwd(server->displayName(), &format, &error)) << error;
  std::mt19937 random(3);
  std::vector<std::string> digests;
  for (int screen = 0; screen < 2; ++screen) {
    SCOPED_TRACE(screen);
    std::vector<unsigned long> pixels(static_cast<size_t>(kWidth) * kHeight);
    for (unsigned long& pixel : pixels) {
      pixel = random() & (format.redMask | format.greenMask | format.blueMask);
    }
    ASSERT_TRUE(PaintRootPixels(server->displayName(), pixels));
    XwdDump shown;
    ASSERT_TRUE(DumpRootWithXwd(server->displayName(), &shown, &error)) << error;

    LauncherScreenshotResponse response;
    MessageKind kind = REQUEST;
    ASSERT_TRUE(session.call(SCREENSHOT, LauncherScreenshotRequest(), &response, &kind));
    ASSERT_EQ(kind, RESPONSE_OK) << response.ShortDebugString().substr(0, 300);
    EXPECT_EQ(response.md5(), Md5DigestTextOf(shown.rgb.data(), shown.rgb.size()));
    DecodedPng png;
    ASSERT_TRUE(DecodePng(reinterpret_cast<const uint8_t*>(response.imagedata().data()),
                          response.imagedata().size(), &png));
    EXPECT_EQ(png.rgb, shown.rgb);
    digests.push_back(response.md5());
  }
  EXPECT_NE(digests[0], digests[1]);
}

INSTANTIATE_TEST_SUITE_P(Servers, LauncherVisualsTest, testing::ValuesIn(kServers),
                         [](const testing::TestParamInfo<ServerCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
