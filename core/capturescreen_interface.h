#ifndef ZDV_CORE_CAPTURESCREEN_INTERFACE_H_
#define ZDV_CORE_CAPTURESCREEN_INTERFACE_H_

#include "core/link_watch_interface.h"
#include "generated/launcher.pb.h"

// The screenshot request, as the runner hands it on. Same conventions as LauncherInterface.
class CapturescreenInterface {
 public:
  // Waits between grabs only through link, the watch over the connection the request came
  // on; once a wait finds the link gone, the call ends and its response is not sent.
  virtual bool screenshot(const LauncherScreenshotRequest& request,
                          LauncherScreenshotResponse& response, LinkWatchInterface& link) = 0;
  // True once a screenshot found the display unreachable before any screenshot had reached it:
  // as at start-up, the program must end (with status 1), and that screenshot goes unanswered.
  virtual bool displayUnreachable() const = 0;

 protected:
  ~CapturescreenInterface() = default;
};

#endif  // ZDV_CORE_CAPTURESCREEN_INTERFACE_H_
