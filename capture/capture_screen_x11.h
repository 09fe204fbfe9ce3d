#ifndef ZDV_CAPTURE_CAPTURE_SCREEN_X11_H_
#define ZDV_CAPTURE_CAPTURE_SCREEN_X11_H_

#include <sys/time.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "capture/grab_session.h"
#include "capture/idle_clock.h"
#include "capture/idle_timer.h"
#include "capture/recapture_clock.h"
#include "capture/screen_source.h"
#include "core/capturescreen_interface.h"
#include "core/launcher_interface.h"

// The digest of a screen that shows only the bare X background.
extern const char X_BACKGROUND_MD5[];

// Answers screenshot requests from the X11 screen: checks that the target still runs, grabs
// and digests the root window, recognises blank, bare-background and already known screens,
// re-grabs every 500 ms while the request's time limit allows and the driver's link stands,
// and attaches a PNG only for a screen that is still unknown at the end. A screenshot that cannot
// reach the display, whose connection breaks, or whose server does not answer in time, fails;
// the next one connects again. The first screenshot follows the start-up rule instead: a display
// it cannot reach ends the program. What the source holds of the last fetch stays while
// screenshots follow each other and is given back, on a thread of the capturer's, once none has
// come for a second.
class CaptureScreenX11 : public CapturescreenInterface {
 public:
  // Opens the lasting screen source: at the first screenshot, and again at the next one after
  // the connection was lost. Null when it cannot be opened; *unanswered is set when that is
  // because the server did not answer in time.
  using SourceOpener = std::function<std::unique_ptr<ScreenSource>(bool* unanswered)>;

  // displayName: the display the sources show, as log lines name it. screenWidth and
  // screenHeight: the screen's size at start-up, whose all-white image is the blank screen.
  // launcher must outlive this object. idleClock times the pause after which the fetch is
  // given back.
  CaptureScreenX11(LauncherInterface* launcher, std::string displayName, uint64_t screenWidth,
                   uint64_t screenHeight, SourceOpener openSource,
                   std::unique_ptr<RecaptureClock> clock = std::make_unique<RecaptureClock>(),
                   std::unique_ptr<IdleClock> idleClock = std::make_unique<IdleClock>());
  virtual ~CaptureScreenX11();
  CaptureScreenX11(const CaptureScreenX11&) = delete;
  CaptureScreenX11& operator=(const CaptureScreenX11&) = delete;

  // False when no source could be opened, the connection was lost or its server did not
  // answer during the call, or the screen's pixel format cannot be converted (a picture made
  // up instead would be taken for the screen): the response then carries no field, and a
  // warning names the display (and the visual). False too, silently, when a pause found the
  // link gone. True otherwise.
  bool screenshot(const LauncherScreenshotRequest& request, LauncherScreenshotResponse& response,
                  LinkWatchInterface& link) override;
  // True once the first screenshot could not open a source; that call logged nothing.
  bool displayUnreachable() const override { return unreachable; }

  bool isBlank(const std::string& md5) const;
  // False without a time limit in the request; otherwise whether some knownMD5s entry equals
  // md5 exactly.
  static bool isKnown(const LauncherScreenshotRequest& request, const std::string& md5);

 private:
  // What one grab showed.
  enum class Verdict { kBackground, kBlank, kKnown, kUnknown };

  // The screenshot procedure, on a session no idle release touches meanwhile.
  bool takeScreenshot(const LauncherScreenshotRequest& request,
                      LauncherScreenshotResponse& response, LinkWatchInterface& link);
  bool targetRunning();
  // Grabs through the session; logs a refused grab.
  bool grab(bool encodeAhead);
  // Fails the call on a display that cannot serve it: clears the response and logs warning.
  bool displayFailure(const std::string& warning, LauncherScreenshotResponse& response);
  // The warning of a screenshot whose server did not answer in time.
  std::string unansweredWarning() const;
  // Digests the grab, sets the response's digest fields and logs what the grab showed; stops
  // the target on the bare background.
  Verdict judge(const LauncherScreenshotRequest& request, LauncherScreenshotResponse& response);
  // Whether the request's time limit has passed since start; logs the timeout or the pause.
  bool limitPassed(const LauncherScreenshotRequest& request, const timeval& start);
  // Attaches the PNG of the last grab, which this call made when grabbed.
  void attachPng(bool grabbed, LauncherScreenshotResponse& response);

  LauncherInterface* launcher;
  std::string displayName;
  std::string blankMD5;
  SourceOpener openSource;
  std::unique_ptr<RecaptureClock> clock;
  std::unique_ptr<GrabSession> session;  // null until a source was opened, and once it is lost
  bool opened = false;       // a source was opened once, or its server reached but silent
  bool unreachable = false;  // the first screenshot could open none
  // Gives the session's fetch back between screenshots. Declared after the session, so that
  // its thread ends before the session does.
  IdleTimer idleRelease;
};

#endif  // ZDV_CAPTURE_CAPTURE_SCREEN_X11_H_
