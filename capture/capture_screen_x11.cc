#include "capture/capture_screen_x11.h"

#include <string>
#include <utility>

#include "capture/free_heap_return.h"
#include "capture/md5_context.h"
#include "capture/rgb_image.h"
#include "log/logger.h"
#include "log/shared_helpers.h"

const char X_BACKGROUND_MD5[] = "0x5c3c14085b295a0ea203dfd3a6914616";

namespace {

const int32_t kRecaptureIntervalMs = 500;

// Screenshots that follow each other closer than this keep the fetch's memory, which saves
// mapping it again; a launcher idle for longer holds little more than the last grab's pixels.
const int32_t kIdleReleaseMs = 1000;

// Milliseconds from start to end, rounded to the nearest (halves up).
int32_t ElapsedMs(const timeval& start, const timeval& end) {
  // The cast truncates, so adding 0.5 first rounds. From 10.900000 s to 11.150600 s: 1000 - 749.4
  // + 0.5 = 251.1, which gives 251 for 250.6 ms. The microsecond part may be negative, as here.
  const double ms = static_cast<double>(end.tv_sec - start.tv_sec) * 1000.0 +
                    static_cast<double>(end.tv_usec - start.tv_usec) / 1000.0 + 0.5;
  return static_cast<int32_t>(ms);
}

}  // namespace

CaptureScreenX11::CaptureScreenX11(LauncherInterface* launcher, std::string displayName,
                                   uint64_t screenWidth, uint64_t screenHeight,
                                   SourceOpener openSource, std::unique_ptr<RecaptureClock> clock,
                                   std::unique_ptr<IdleClock> idleClock)
    : launcher(launcher),
      displayName(std::move(displayName)),
      blankMD5(RgbImage(screenWidth, screenHeight, 0xff).md5String()),
      openSource(std::move(openSource)),
      clock(std::move(clock)),
      idleRelease(kIdleReleaseMs, std::move(idleClock)) {
  Logger::instance().log(FINE, "Blank screenshot has MD5: " + blankMD5);
}

CaptureScreenX11::~CaptureScreenX11() = default;

bool CaptureScreenX11::isBlank(const std::string& md5) const { return md5 == blankMD5; }

bool CaptureScreenX11::isKnown(const LauncherScreenshotRequest& request, const std::string& md5) {
  // Without a time limit the listed digests are ignored, even when one matches.
  if (!request.has_knownmd5stimeoutms()) return false;
  for (const std::string& known : request.knownmd5s()) {
    if (known == md5) return true;
  }
  return false;
}

bool CaptureScreenX11::screenshot(const LauncherScreenshotRequest& request,
                                  LauncherScreenshotResponse& response, LinkWatchInterface& link) {
  idleRelease.cancel();
  const bool answered = takeScreenshot(request, response, link);
  // Every step of the procedure has finished with the grab: the PNG is made or dropped.
  if (session != nullptr) {
    GrabSession* held = session.get();
    idleRelease.schedule([held] {
      held->releaseFetch();
      ReturnFreeHeapPages();
    });
  }
  return answered;
}

bool CaptureScreenX11::takeScreenshot(const LauncherScreenshotRequest& request,
                                      LauncherScreenshotResponse& response,
                                      LinkWatchInterface& link) {
  if (session == nullptr) {
    bool unanswered = false;
    std::unique_ptr<ScreenSource> source = openSource(&unanswered);
    if (source == nullptr && unanswered) {
      // A server that is there but silent may answer again, unlike one that cannot be reached.
      opened = true;
      return displayFailure(unansweredWarning(), response);
    }
    if (source == nullptr && !opened) {
      // The program ends and says why itself, as at start-up.
      unreachable = true;
      return false;
    }
    if (source == nullptr) {
      return displayFailure("Unable to access DISPLAY " + displayName + "!", response);
    }
    opened = true;
    session = std::make_unique<GrabSession>(std::move(source));
  }
  const timeval start = clock->now();
  // Without a time limit the first grab is the last, and it is sent unless it proves blank.
  const bool singleGrab = !request.has_knownmd5stimeoutms();
  bool grabbed = false;
  Verdict verdict = Verdict::kUnknown;
  for (;;) {
    if (!targetRunning()) {
      Logger::instance().log(FINE, "Appears that Quarn is no longer running");
      break;
    }
    grabbed = grab(singleGrab);
    if (!grabbed && session->sourceLost()) {
      const bool unanswered = session->sourceUnanswered();
      // A broken connection cannot be mended: the next screenshot opens a new one.
      session.reset();
      return displayFailure(
          unanswered ? unansweredWarning() : "Lost the connection to DISPLAY " + displayName + "!",
          response);
    }
    if (!grabbed && session->unconvertible()) {
      return displayFailure("Unable to convert the pixels (" + session->unconvertibleFormat() +
                                ") of DISPLAY " + displayName + "!",
                            response);
    }
    if (!grabbed) break;
    verdict = judge(request, response);
    if (verdict == Verdict::kBackground || verdict == Verdict::kKnown || singleGrab ||
        limitPassed(request, start)) {
      break;
    }
    // The limit is the driver's to choose, up to 24 days: one that has gone is noticed
    // within a pause, not when the limit has passed.
    if (!link.waitWhileLinked(kRecaptureIntervalMs)) return false;
  }
  if (verdict == Verdict::kKnown || response.blank()) return true;
  attachPng(grabbed, response);
  return true;
}

bool CaptureScreenX11::targetRunning() {
  LauncherStatusResponse status;
  // A failed status call, or an answer without a status, counts as not running.
  return launcher->status(LauncherStatusRequest(), status) && status.has_status() &&
         status.status() == LauncherStatusResponse::RUNNING;
}

bool CaptureScreenX11::grab(bool encodeAhead) {
  if (session->grab(encodeAhead)) return true;
  if (!session->sourceLost() && !session->unconvertible()) {
    Logger::instance().log(WARNING, "Unable to grab the screen!");
  }
  return false;
}

bool CaptureScreenX11::displayFailure(const std::string& warning,
                                      LauncherScreenshotResponse& response) {
  // What earlier grabs of this call set describes a screen that may be gone.
  response.Clear();
  Logger::instance().log(WARNING, warning);
  return false;
}

std::string CaptureScreenX11::unansweredWarning() const {
  return "the X server at " + displayName + " does not answer";
}

CaptureScreenX11::Verdict CaptureScreenX11::judge(const LauncherScreenshotRequest& request,
                                                  LauncherScreenshotResponse& response) {
  Logger& logger = Logger::instance();
  const std::string md5 = session->digest();
  // Comes before the response is touched, so a background grab sets no digest or blank field.
  if (md5 == X_BACKGROUND_MD5) {
    logger.log(WARNING, "X Background detected!");
    LauncherStatusResponse stopped;
    // The outcome of the stop is not looked at: the verdict ends the loop either way.
    launcher->stop(LauncherStopRequest(), stopped);
    return Verdict::kBackground;
  }
  // Set on every grab that gets this far, even to false, so that a screen drawn after a blank one
  // clears the earlier mark.
  response.set_blank(isBlank(md5));
  response.set_md5(md5);
  const PixelView pixels = session->pixels();
  logger.log(FINE, "Screenshot MD5: " + md5 + " (size " +
                       IntToString(static_cast<int32_t>(pixels.width())) + "x" +
                       IntToString(static_cast<int32_t>(pixels.height())) + ")");
  // Tested before the known list, so a blank screen whose digest is listed still counts as blank
  // and is grabbed again while time remains.
  if (response.blank()) {
    logger.log(FINE, "Screenshot is blank.");
    return Verdict::kBlank;
  }
  if (isKnown(request, md5)) {
    logger.log(FINE, "Screenshot is already in the database.");
    return Verdict::kKnown;
  }
  logger.log(FINE, "Screenshot is unknown.");
  return Verdict::kUnknown;
}

bool CaptureScreenX11::limitPassed(const LauncherScreenshotRequest& request, const timeval& start) {
  const int32_t elapsed = ElapsedMs(start, clock->now());
  const int32_t limit = request.knownmd5stimeoutms();
  // The limit must be exceeded, not just reached. If grabs took no time, a limit of 1200 would
  // give grabs at 0, 500, 1000 and 1500 ms, the last one past the limit. A limit of 0 can still
  // lead to a second grab, when the first takes under half a millisecond.
  if (elapsed > limit) {
    Logger::instance().log(
        FINEST, "Recapture timeout at " + IntToString(elapsed) + " > " + IntToString(limit));
    return true;
  }
  Logger::instance().log(
      FINEST, "Sleeping for 500 milliseconds to grab another screenshot. Time passed = " +
                  IntToString(elapsed) + ".");
  return false;
}

void CaptureScreenX11::attachPng(bool grabbed, LauncherScreenshotResponse& response) {
  std::string png;
  // The grabbed test comes first, so that after a refused grab the session is not asked to encode.
  // On either failure the format, size and image fields stay unset, and the request still
  // succeeds.
  if (!grabbed || !session->encode(&png)) {
    Logger::instance().log(WARNING, "Unable to compress PNG!");
    return;
  }
  Logger::instance().log(FINE, "Screenshot is unknown, attaching to response.");
  const PixelView pixels = session->pixels();
  response.set_format("png");
  response.set_width(static_cast<int32_t>(pixels.width()));
  response.set_height(static_cast<int32_t>(pixels.height()));
  // Encoded once and read by nothing else: the bytes move rather than copy.
  response.set_imagedata(std::move(png));
}
