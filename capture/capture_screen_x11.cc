#include "capture/capture_screen_x11.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "capture/png_writer.h"
#include "capture/rgb_image.h"
#include "capture/x11_capture.h"
#include "log/logger.h"
#include "log/shared_helpers.h"

const char X_BACKGROUND_MD5[] = "0x5c3c14085b295a0ea203dfd3a6914616";

namespace {

const int32_t kRecaptureIntervalMs = 500;

// A non-empty -display, else DISPLAY even when empty; exits with status 1 when neither is
// there. The result points into the Config or the environment.
const char* ChooseDisplayName(const Config& config) {
  if (!config.display.empty()) return config.display.c_str();
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr) {
    std::fputs(
        "Unable to determine which X11 server to use.\n"
        "Add \"-display :X\", or set the DISPLAY environment variable.\n",
        stderr);
    std::exit(1);
  }
  return name;
}

// Milliseconds from start to end, rounded to the nearest (halves up).
int32_t ElapsedMs(const timeval& start, const timeval& end) {
  const double ms = static_cast<double>(end.tv_sec - start.tv_sec) * 1000.0 +
                    static_cast<double>(end.tv_usec - start.tv_usec) / 1000.0 + 0.5;
  return static_cast<int32_t>(ms);
}

}  // namespace

CaptureScreenX11::CaptureScreenX11(LauncherInterface* launcher, const Config& config,
                                   std::unique_ptr<RecaptureClock> clock)
    : launcher(launcher), displayName(ChooseDisplayName(config)), clock(std::move(clock)) {
  X11Capture probe(displayName, /*allowSharedMemory=*/false);  // only its size is read
  const RgbImage white(probe.screenWidth(), probe.screenHeight(), 0xff);
  blankMD5 = white.md5String();
  Logger::instance().log(FINE, "Blank screenshot has MD5: " + blankMD5);
}

CaptureScreenX11::~CaptureScreenX11() = default;

bool CaptureScreenX11::isBlank(const std::string& md5) const { return md5 == blankMD5; }

bool CaptureScreenX11::isKnown(const LauncherScreenshotRequest& request, const std::string& md5) {
  if (!request.has_knownmd5stimeoutms()) return false;
  for (const std::string& known : request.knownmd5s()) {
    if (known == md5) return true;
  }
  return false;
}

bool CaptureScreenX11::targetRunning() {
  LauncherStatusResponse status;
  return launcher->status(LauncherStatusRequest(), status) && status.has_status() &&
         status.status() == LauncherStatusResponse::RUNNING;
}

bool CaptureScreenX11::screenshot(const LauncherScreenshotRequest& request,
                                  LauncherScreenshotResponse& response) {
  Logger& logger = Logger::instance();
  if (capture == nullptr) capture = std::make_unique<X11Capture>(displayName);

  const timeval start = clock->now();
  bool known = false;
  RgbImage* image = nullptr;
  // Without a time limit the first grab is the last, and it is sent unless it proves blank:
  // its PNG is made while its digest is still being taken, and dropped if not wanted.
  const bool singleGrab = !request.has_knownmd5stimeoutms();
  std::string png;
  bool pngMade = false;
  // The segment's pages are the X server's too; unmapped first, they leave room for the PNG.
  const auto encode = [&](bool logFailure) {
    capture->releaseSharedPages();
    pngMade = image->movePng(&png, logFailure);
  };
  for (;;) {
    if (!targetRunning()) {
      logger.log(FINE, "Appears that Quarn is no longer running");
      break;
    }
    image = capture->grab();
    if (image == nullptr) {
      logger.log(WARNING, "Unable to grab the screen!");
      break;
    }
    // A failure is logged below, where encoding after the checks would log it.
    if (singleGrab) encode(false);
    const std::string md5 = image->md5String();
    if (md5 == X_BACKGROUND_MD5) {
      logger.log(WARNING, "X Background detected!");
      LauncherStatusResponse stopped;
      launcher->stop(LauncherStopRequest(), stopped);
      break;
    }
    response.set_blank(isBlank(md5));
    response.set_md5(md5);
    logger.log(FINE, "Screenshot MD5: " + md5 + " (size " +
                         IntToString(static_cast<int32_t>(image->width())) + "x" +
                         IntToString(static_cast<int32_t>(image->height())) + ")");
    if (response.blank()) {
      logger.log(FINE, "Screenshot is blank.");
    } else if (isKnown(request, md5)) {
      logger.log(FINE, "Screenshot is already in the database.");
      known = true;
      break;
    } else {
      logger.log(FINE, "Screenshot is unknown.");
    }
    if (singleGrab) break;

    const int32_t elapsed = ElapsedMs(start, clock->now());
    const int32_t limit = request.knownmd5stimeoutms();
    if (elapsed > limit) {
      logger.log(FINEST,
                 "Recapture timeout at " + IntToString(elapsed) + " > " + IntToString(limit));
      break;
    }
    logger.log(FINEST, "Sleeping for 500 milliseconds to grab another screenshot. Time passed = " +
                           IntToString(elapsed) + ".");
    clock->sleepMs(kRecaptureIntervalMs);
  }

  if (known || response.blank()) return true;
  if (image != nullptr && !singleGrab) {
    encode(true);
  } else if (image != nullptr && !pngMade) {
    logger.log(WARNING, kPngFailure);
  }
  if (!pngMade) {
    logger.log(WARNING, "Unable to compress PNG!");
    return true;
  }
  logger.log(FINE, "Screenshot is unknown, attaching to response.");
  response.set_format("png");
  response.set_width(static_cast<int32_t>(image->width()));
  response.set_height(static_cast<int32_t>(image->height()));
  // Encoded once and read by nothing else: the bytes move rather than copy.
  response.set_imagedata(std::move(png));
  return true;
}
