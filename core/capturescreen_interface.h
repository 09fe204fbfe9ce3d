#ifndef ZDV_CORE_CAPTURESCREEN_INTERFACE_H_
#define ZDV_CORE_CAPTURESCREEN_INTERFACE_H_

#include "generated/launcher.pb.h"

// The screenshot request, as the runner hands it on. Same conventions as LauncherInterface.
class CapturescreenInterface {
 public:
  virtual bool screenshot(const LauncherScreenshotRequest& request,
                          LauncherScreenshotResponse& response) = 0;

 protected:
  ~CapturescreenInterface() = default;
};

#endif  // ZDV_CORE_CAPTURESCREEN_INTERFACE_H_
