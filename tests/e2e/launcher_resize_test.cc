// The real launcher on a screen resized through RandR after its first screenshot, smaller,
// larger and back: each answer's digest, FINE size line and PNG are what `xwd -root` shows at
// the new size (a smaller screen once gave no digest, a larger one the old top-left part).
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "capture/md5_context.h"
#include "generated/launcher.pb.h"
#include "tests/support/launcher_session.h"
#include "tests/support/png_decode.h"
#include "tests/support/root_painter.h"
#include "tests/support/screen_resizer.h"
#include "tests/support/target_path.h"
#include "tests/support/xvfb_server.h"
#include "tests/support/xwd_dump.h"

namespace {

TEST(LauncherResizeTest, ScreenshotsFollowTheScreenSize) {
  std::unique_ptr<XvfbServer> server = XvfbServer::Other(
      "Xvnc",
      {"-geometry", "1024x768", "-depth", "24", "-SecurityTypes", "None", "-rfbport", "-1"});
  if (!server->running()) GTEST_SKIP() << "Xvnc is missing or refused the screen";
  const std::string& display = server->displayName();
  LauncherSession session(display);
  ASSERT_TRUE(session.listening());
  ASSERT_GT(session.launchAndStart({TargetPath("process_sleep"), "60"}, {"-verbosity", "FINE"}), 0)
      << session.program().standardError();

  // White is blank only at the start-up size.
  const struct {
    int width, height;
    ScreenContent content;
    bool white;
  } kScreens[] = {
      {1024, 768, ScreenContent::kPhoto, false}, {800, 600, ScreenContent::kPhoto, false},
      {1280, 1024, ScreenContent::kText, false}, {1920, 1080, ScreenContent::kPhoto, true},
      {1024, 768, ScreenContent::kPhoto, true},  {1024, 768, ScreenContent::kText, false}};
  for (const auto& screen : kScreens) {
    const std::string size = std::to_string(screen.width) + "x" + std::to_string(screen.height);
    SCOPED_TRACE(size + (screen.white ? ", white" : ""));
    std::string error;
    ASSERT_TRUE(ResizeScreen(display, screen.width, screen.height, &error)) << error;
    ASSERT_TRUE(PaintRoot(
        display, screen.white ? SolidRgb(screen.width, screen.height, 0xff, 0xff, 0xff)
                              : MakeScreenContent(screen.content, screen.width, screen.height)));
    XwdDump shown;
    ASSERT_TRUE(DumpRootWithXwd(display, &shown, &error)) << error;
    ASSERT_EQ(shown.width, screen.width);
    ASSERT_EQ(shown.height, screen.height);
    const std::string md5 = Md5DigestTextOf(shown.rgb.data(), shown.rgb.size());

    LauncherScreenshotResponse response;
    MessageKind kind = REQUEST;
    ASSERT_TRUE(session.call(SCREENSHOT, LauncherScreenshotRequest(), &response, &kind));
    ASSERT_EQ(kind, RESPONSE_OK) << response.ShortDebugString().substr(0, 300);
    EXPECT_EQ(response.md5(), md5);
    const std::vector<std::string> lines(response.logmessages().begin(),
                                         response.logmessages().end());
    std::string digestLine = "[FINE]    Screenshot MD5: " + md5;
    digestLine += " (size " + size + ")";
    EXPECT_NE(std::find(lines.begin(), lines.end(), digestLine), lines.end())
        << testing::PrintToString(lines);
    const bool blank = screen.white && screen.width == 1024 && screen.height == 768;
    EXPECT_EQ(response.blank(), blank);
    if (blank) {
      EXPECT_FALSE(response.has_imagedata());
      continue;
    }
    EXPECT_EQ(response.width(), screen.width);
    EXPECT_EQ(response.height(), screen.height);
    DecodedPng png;
    ASSERT_TRUE(DecodePng(reinterpret_cast<const uint8_t*>(response.imagedata().data()),
                          response.imagedata().size(), &png));
    EXPECT_EQ(png.width, static_cast<uint32_t>(screen.width));
    EXPECT_EQ(png.rgb, shown.rgb);
  }
}

}  // namespace
