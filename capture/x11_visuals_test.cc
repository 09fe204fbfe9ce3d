// clang-format off
// gtest before Xlib: its macros (None, Bool) break gtest's headers.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
// clang-format on

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "capture/grab_session.h"
#include "capture/md5_context.h"
#include "capture/x11_capture.h"
#include "tests/support/png_decode.h"
#include "tests/support/root_painter.h"
#include "tests/support/xvfb_server.h"
#include "tests/support/xwd_dump.h"

namespace {

const int kWidth = 61;  // odd, so that rows of every pixel size end off a word boundary
const int kHeight = 23;

struct ServerCase {
  const char* name;
  const char* program;
  std::vector<std::string> screen;  // the arguments that make its screen
  int visualClass;
  uint32_t redMask;  // of the visual, as xwd reports it
};

std::string Geometry() { return std::to_string(kWidth) + "x" + std::to_string(kHeight); }

std::vector<std::string> XvfbScreen(int depth) {
  return {"-screen", "0", Geometry() + "x" + std::to_string(depth)};
}

std::vector<std::string> XvncScreen(int depth, const char* pixelFormat) {
  return {"-geometry",    Geometry(),  "-depth",         std::to_string(depth),
          "-pixelformat", pixelFormat, "-SecurityTypes", "None",
          "-rfbport",     "-1"};
}

const ServerCase kServers[] = {
    {"depth8", "Xvfb", XvfbScreen(8), PseudoColor, 0},
    {"depth15", "Xvfb", XvfbScreen(15), TrueColor, 0x7c00},
    {"depth16", "Xvfb", XvfbScreen(16), TrueColor, 0xf800},
    {"depth24", "Xvfb", XvfbScreen(24), TrueColor, 0xff0000},
    {"depth30", "Xvfb", XvfbScreen(30), TrueColor, 0x3ff00000},
    {"bgr888", "Xvnc", XvncScreen(24, "bgr888"), TrueColor, 0xff},
    {"bgr565", "Xvnc", XvncScreen(16, "bgr565"), TrueColor, 0x1f},
};

// A connection that writes colours into cells of the default colormap of an indexed screen
// and keeps them while it stays open.
class ColorCells {
 public:
  explicit ColorCells(const std::string& display) : connection(XOpenDisplay(display.c_str())) {
    if (connection == nullptr) return;
    colormap = DefaultColormap(connection, DefaultScreen(connection));
    // As many as the colormap has free, in halving steps.
    for (unsigned count = 256; count > 0 && cells.empty(); count /= 2) {
      cells.resize(count);
      if (XAllocColorCells(connection, colormap, False, nullptr, 0, cells.data(), count) == 0) {
        cells.clear();
      }
    }
  }
  ~ColorCells() {
    if (connection != nullptr) XCloseDisplay(connection);
  }
  ColorCells(const ColorCells&) = delete;
  ColorCells& operator=(const ColorCells&) = delete;

  const std::vector<unsigned long>& pixels() const { return cells; }
  // Random colours into every cell, shown once this returns.
  void store(std::mt19937* random) {
    std::vector<XColor> colors(cells.size());
    for (size_t i = 0; i < cells.size(); ++i) {
      colors[i].pixel = cells[i];
      colors[i].red = static_cast<unsigned short>((*random)());
      colors[i].green = static_cast<unsigned short>((*random)());
      colors[i].blue = static_cast<unsigned short>((*random)());
      colors[i].flags = DoRed | DoGreen | DoBlue;
    }
    XStoreColors(connection, colormap, colors.data(), static_cast<int>(colors.size()));
    XSync(connection, False);
  }

 private:
  Display* connection;
  Colormap colormap = 0;
  std::vector<unsigned long> cells;
};

// Random pixel values in every bit of the screen's channels, or of its writable cells.
std::vector<unsigned long> RandomPixels(const XwdDump& format, const ColorCells* cells,
                                        std::mt19937* random) {
  std::vector<unsigned long> pixels(static_cast<size_t>(kWidth) * kHeight);
  const uint32_t used = format.redMask | format.greenMask | format.blueMask;
  for (unsigned long& pixel : pixels) {
    pixel = cells != nullptr ? cells->pixels()[(*random)() % cells->pixels().size()]
                             : (*random)() & used;
  }
  return pixels;
}

void PrintTo(const ServerCase& c, std::ostream* out) { *out << c.name; }

class X11VisualsTest : public testing::TestWithParam<ServerCase> {};

// Each server's screen, painted with random pixels, grabs as `xwd -root` shows it decoded by the
// visual's masks or colours: the session's pixels, their digest and the PNG, through MIT-SHM
// and through the socket. An indexed screen's colours are read again at each grab: new colours
// in the same cells show in the next one.
TEST_P(X11VisualsTest, GrabShowsWhatXwdShows) {
  const ServerCase& c = GetParam();
  std::unique_ptr<XvfbServer> server = XvfbServer::Other(c.program, c.screen);
  if (!server->running()) GTEST_SKIP() << c.program << " refused this screen or is missing";
  const std::string& display = server->displayName();
  XwdDump format;
  std::string error;
  ASSERT_TRUE(DumpRootWithXwd(display, &format, &error)) << error;
  ASSERT_EQ(format.visualClass, c.visualClass);
  ASSERT_EQ(format.redMask, c.redMask);

  std::unique_ptr<ColorCells> cells;
  std::mt19937 random(7);
  if (c.visualClass == PseudoColor) {
    cells = std::make_unique<ColorCells>(display);
    ASSERT_FALSE(cells->pixels().empty());
    cells->store(&random);
  }
  ASSERT_TRUE(PaintRootPixels(display, RandomPixels(format, cells.get(), &random)));

  for (bool shm : {true, false}) {
    SCOPED_TRACE(shm ? "MIT-SHM" : "socket");
    std::unique_ptr<X11Capture> source = X11Capture::open(display.c_str(), shm);
    ASSERT_NE(source, nullptr);
    GrabSession session(std::move(source));
    for (int round = 0; round < (cells != nullptr ? 2 : 1); ++round) {
      SCOPED_TRACE(round == 0 ? "first colours" : "colours changed");
      if (round > 0) cells->store(&random);
      XwdDump shown;
      ASSERT_TRUE(DumpRootWithXwd(display, &shown, &error)) << error;
      ASSERT_EQ(shown.rgb.size(), static_cast<size_t>(kWidth) * kHeight * 3);

      ASSERT_TRUE(session.grab(true));
      const PixelView pixels = session.pixels();
      EXPECT_EQ(std::vector<uint8_t>(pixels.data(), pixels.data() + pixels.byteCount()), shown.rgb);
      EXPECT_EQ(session.digest(), Md5DigestTextOf(shown.rgb.data(), shown.rgb.size()));
      std::string png;
      ASSERT_TRUE(session.encode(&png));
      DecodedPng decoded;
      ASSERT_TRUE(DecodePng(reinterpret_cast<const uint8_t*>(png.data()), png.size(), &decoded));
      EXPECT_EQ(decoded.rgb, shown.rgb);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, X11VisualsTest, testing::ValuesIn(kServers),
                         [](const testing::TestParamInfo<ServerCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
