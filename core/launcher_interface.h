#ifndef ZDV_CORE_LAUNCHER_INTERFACE_H_
#define ZDV_CORE_LAUNCHER_INTERFACE_H_

#include "generated/launcher.pb.h"

// The requests that concern the target program, as the runner hands them on.
//
// Each call gets the decoded request and a fresh, empty response, fills the response (never
// its logmessages, which the runner attaches) and returns whether the request was carried
// out. Calls come one at a time from the runner's thread, never throw and never end the
// program; what they did is told through the Logger.
class LauncherInterface {
 public:
  // The result is not used: a handshake is always answered as carried out.
  virtual bool handshake(const LauncherHandshakeRequest& request,
                         LauncherHandshakeResponse& response) = 0;
  virtual bool start(const LauncherStartRequest& request, LauncherStatusResponse& response) = 0;
  virtual bool stop(const LauncherStopRequest& request, LauncherStatusResponse& response) = 0;
  virtual bool status(const LauncherStatusRequest& request, LauncherStatusResponse& response) = 0;
  // Called after every connection attempt unless -noquit: stops the target if it runs.
  virtual void quit() = 0;

 protected:
  // The owner destroys the concrete object directly, never through this interface.
  ~LauncherInterface() = default;
};

#endif  // ZDV_CORE_LAUNCHER_INTERFACE_H_
