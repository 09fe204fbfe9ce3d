#ifndef ZDV_PROCESS_PROCESS_H_
#define ZDV_PROCESS_PROCESS_H_

#include <cstdint>
#include <memory>

#include "process/crash/crash_report.h"
#include "process/process_state.h"

// The launcher's handle on the one target program it runs.
//
// Thread safety: every call is made from one thread (the runner's); an implementation guards
// what it shares with threads of its own.
class Process {
 public:
  virtual ~Process() = default;

  // True when the target runs once the start sequence has ended. REQUIRES: state NotStarted,
  // otherwise returns false and changes nothing.
  virtual bool start() = 0;
  // Ends the target (SIGTERM, then SIGKILL after 3000 ms), with what it started where the
  // implementation can reach that, and joins its monitor. A target that SIGKILL does not end
  // within a few seconds is given up on (outlivedStop). Returns whether the target was
  // running when the call began.
  virtual bool stop() = 0;
  // Stops, drops the crash report and the exit code, and returns to NotStarted unless the
  // state is UnableToStart or the target outlived the stop.
  virtual void reset() = 0;
  // True while a target that a stop gave up on has not ended: its state stays as it was, a
  // later stop only looks whether it has ended (and warns again when not), and no new target
  // starts. It is collected whenever it ends, and this turns false.
  virtual bool outlivedStop() = 0;

  virtual ProcessState state() = 0;
  virtual bool isRunning() = 0;
  virtual bool isUnableToStart() = 0;
  virtual bool hasExited() = 0;
  virtual bool hasCrashed() = 0;
  virtual bool isFrozen() = 0;
  // The exit status of a normal exit, 128 + the signal of a target killed by one, else -1.
  virtual int32_t exitCode() = 0;
  // The report of the last crash or freeze (its crash log, backtrace lines and warning), or
  // null; a reset drops the process's hold on it, not the caller's.
  virtual std::shared_ptr<const CrashReport> crashReport() = 0;
  // When true, destruction leaves a running target running.
  virtual void setKeepRunning(bool keepRunning) = 0;
};

#endif  // ZDV_PROCESS_PROCESS_H_
