#ifndef ZDV_PROCESS_STOP_SIGNALS_H_
#define ZDV_PROCESS_STOP_SIGNALS_H_

#include <string>

#include "core/stop_request_interface.h"

// SIGTERM, SIGINT and SIGHUP (an administrator, `timeout`, a supervisor, a closed terminal) ask
// the launcher to stop its target and end, as SHUTDOWN does. They are blocked in every thread
// and wait on a signal descriptor instead: no handler ever runs, so no call is cut short and
// nothing runs in a signal's context (the vfork child relies on that). A signal ignored when
// the launcher started stays ignored, as it does under nohup. A blocked signal stays blocked
// across exec, so the target is given back the mask the launcher was started with.
//
// One per process, made before any thread exists; used from the runner's thread only.
class StopSignals : public StopRequestInterface {
 public:
  // Blocks the three signals and opens the descriptor; when it cannot be opened the mask is
  // put back and the signals end the launcher as before (descriptor() is then -1).
  StopSignals();
  // Closes the descriptor; the signals stay blocked, since the process is ending.
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  int descriptor() const override { return fd; }
  // The name of the first of the three that is pending; nothing is taken off the descriptor.
  std::string cause() const override;

 private:
  int fd = -1;
};

// Puts back the signal mask the process had before StopSignals blocked the signals (nothing
// when it never did). Async-signal-safe: meant for the child between vfork and exec.
void RestoreSignalMask();

#endif  // ZDV_PROCESS_STOP_SIGNALS_H_
