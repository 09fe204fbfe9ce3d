#ifndef ZDV_PROCESS_TARGET_MONITOR_H_
#define ZDV_PROCESS_TARGET_MONITOR_H_

#include <signal.h>
#include <sys/types.h>

#include <memory>
#include <set>

#include "process/crash/crash_reporter.h"
#include "process/target_signals.h"
#include "process/target_status.h"

// The body of a monitor thread. It forks the target, so this thread is the target's tracer:
// every ptrace request and every wait for the target happens here. It reports the end of the
// start sequence through the TargetStatus, then follows every traced thread of the target
// until the target has been reaped, and reports the end of monitoring.
//
// Thread safety: lives on its monitor thread only.
class TargetMonitor {
 public:
  // path and argv are borrowed until the start sequence has ended (the child is forked by
  // then); status is shared with the UnixProcess, and so is reporter, which writes the report
  // of a crash.
  TargetMonitor(std::shared_ptr<TargetStatus> status, const char* path, char* const* argv,
                std::shared_ptr<const CrashReporter> reporter);
  TargetMonitor(const TargetMonitor&) = delete;
  TargetMonitor& operator=(const TargetMonitor&) = delete;

  // A pthread entry point: takes ownership of arg, a TargetMonitor made with new, and runs it.
  static void* threadMain(void* arg);

  void run();

 private:
  // Forks and executes the target and waits for its stop after the exec. Returns whether it
  // runs (traced and continued).
  bool startTarget();
  // The monitor loop: returns once the target has been reaped.
  void follow();
  // waitStatus: waitpid's, of a stop of tid.
  void onStop(pid_t tid, int waitStatus);
  // Whether the crash signal that holds tid at its delivery stop ends the target when passed
  // on; a signal that the target's own handler takes is passed on and is no crash. info: the
  // signal's details, null where they could not be read.
  bool endsTarget(pid_t tid, int signal, const siginfo_t* info);
  void onCrash(pid_t tid, int signal, const siginfo_t* info);

  std::shared_ptr<TargetStatus> status;
  const char* path;
  char* const* argv;
  const std::shared_ptr<const CrashReporter> reporter;
  pid_t pid = -1;
  // Set once the monitor has killed the target after a crash or freeze; the loop then only
  // drains the target's last events.
  bool killed = false;
  int crashSignal = 0;  // the signal the target was killed after, once killed
  // The traced threads whose first stop has been seen; a thread's first SIGSTOP is the one
  // the kernel sends every new traced thread, not a signal for the target.
  std::set<pid_t> threads;
  // How the target takes a crash signal; made at the first one.
  std::unique_ptr<TargetSignals> signals;
};

#endif  // ZDV_PROCESS_TARGET_MONITOR_H_
