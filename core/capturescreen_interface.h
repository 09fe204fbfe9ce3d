#ifndef ZDV_CORE_CAPTURESCREEN_INTERFACE_H_
#define ZDV_CORE_CAPTURESCREEN_INTERFACE_H_

#include "generated/launcher.pb.h"

// The screenshot request, as the runner hands it on. Same conventions as LauncherInterface.
class CapturescreenInterface {
 public:
  virtual bool screenshot(const LauncherScreenshotRequest& request,
                          LauncherScreenshotResponse& response) = 0;
  // True once a screenshot found the display unreachable before any screenshot had reached it:
  // as at start-up, the program must end (with status 1), and that screenshot goes unanswered.
  virtual bool displayUnreachable() const = 0;

 protected:
  ~CapturescreenInterface() = default;
};

#endif  // ZDV_CORE_CAPTURESCREEN_INTERFACE_H_
