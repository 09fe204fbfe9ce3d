/*
 * Opens one display connection, one shared-memory image and one RGB buffer, then reuses them for
 * each grab. The constructor stops at its first failure and leaves the reason in error_, which run
 * checks first because shm may then be null. A grab passes from the fetched XImage through
 * conversion into pixels, then to the digest and, on request, the PNG.
 */
#include "bench/screen_floor.h"

#include <X11/Xlib.h>
#include <benchmark/benchmark.h>

#include "capture/md5_context.h"
#include "capture/png_writer.h"
#include "capture/rgb_image.h"
#include "capture/screen_pixel_format.h"
#include "capture/shm_image.h"
#include "capture/ximage_conversion.h"

namespace {

// Xlib's default handler ends the benchmark on a broken connection: no loss is ever marked.
const bool kNeverLost = false;

}  // namespace

ScreenFloor::ScreenFloor(const std::string& name) {
  display = XOpenDisplay(name.c_str());
  if (display == nullptr) {
    error_ = "cannot open the display";
    return;
  }
  Screen* screen = DefaultScreenOfDisplay(display);
  format = ReadScreenPixelFormat(display, screen);
  shm =
      ShmImage::create(display, screen, WidthOfScreen(screen), HeightOfScreen(screen), &kNeverLost);
  if (shm == nullptr) {
    error_ = "no MIT-SHM";
    return;
  }
  const auto width = static_cast<uint64_t>(WidthOfScreen(screen));
  const auto height = static_cast<uint64_t>(HeightOfScreen(screen));
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[width * height * 3]());
  pixels = buffer.get();
  image = std::make_unique<RgbImage>(width, height, std::move(buffer));
}

ScreenFloor::~ScreenFloor() {
  // Both go before the connection closes: left to the members' own destruction, they would outlive
  // the display that shm was created on.
  image.reset();
  shm.reset();
  if (display != nullptr) XCloseDisplay(display);
}

bool ScreenFloor::run(bool withPng) {
  if (!error_.empty()) return false;
  const XImage* fetched = shm->fetch(DefaultRootWindow(display));
  if (fetched == nullptr) return false;
  ConvertXImage(*fetched, format, pixels);
  Md5Context md5;
  md5.md5Append(pixels, static_cast<int32_t>(image->byteCount()));
  uint8_t digest[16];
  md5.md5Finish(digest);
  // Nothing reads the digest afterwards, so this keeps the compiler from treating it as unused.
  benchmark::DoNotOptimize(digest);
  if (!withPng) return true;
  PngWriter png(image->view());
  if (!png.write()) return false;
  benchmark::DoNotOptimize(png.buffer());
  return true;
}
