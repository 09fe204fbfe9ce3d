#ifndef ZDV_CAPTURE_CAPTURE_SCREEN_X11_H_
#define ZDV_CAPTURE_CAPTURE_SCREEN_X11_H_

#include <memory>
#include <string>

#include "capture/recapture_clock.h"
#include "core/capturescreen_interface.h"
#include "core/config.h"
#include "core/launcher_interface.h"

class X11Capture;  // kept out of this header: Xlib's macros clash with other headers

// The digest of a screen that shows only the bare X background.
extern const char X_BACKGROUND_MD5[];

// Answers screenshot requests from the X11 screen: checks that the target still runs, grabs
// and digests the root window, recognises blank, bare-background and already known screens,
// re-grabs every 500 ms while the request's time limit allows, and attaches a PNG only for a
// screen that is still unknown at the end.
class CaptureScreenX11 : public CapturescreenInterface {
 public:
  // Chooses the display (a non-empty -display, else DISPLAY) and digests a white screen of
  // its size over a short connection. Exits the process with status 1, after a message on
  // standard error, when there is no display name or its server cannot be reached. launcher
  // and config must outlive this object.
  CaptureScreenX11(LauncherInterface* launcher, const Config& config,
                   std::unique_ptr<RecaptureClock> clock = std::make_unique<RecaptureClock>());
  virtual ~CaptureScreenX11();
  CaptureScreenX11(const CaptureScreenX11&) = delete;
  CaptureScreenX11& operator=(const CaptureScreenX11&) = delete;

  // Always true. The first call opens the lasting connection (exiting with status 1 if the
  // server cannot be reached).
  bool screenshot(const LauncherScreenshotRequest& request,
                  LauncherScreenshotResponse& response) override;

  bool isBlank(const std::string& md5) const;
  // False without a time limit in the request; otherwise whether some knownMD5s entry equals
  // md5 exactly.
  static bool isKnown(const LauncherScreenshotRequest& request, const std::string& md5);

 private:
  bool targetRunning();

  LauncherInterface* launcher;
  const char* displayName;  // points into the Config or the environment
  std::string blankMD5;
  std::unique_ptr<X11Capture> capture;
  std::unique_ptr<RecaptureClock> clock;
};

#endif  // ZDV_CAPTURE_CAPTURE_SCREEN_X11_H_
