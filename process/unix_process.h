#ifndef ZDV_PROCESS_UNIX_PROCESS_H_
#define ZDV_PROCESS_UNIX_PROCESS_H_

#include <pthread.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "process/crash/crash_reporter.h"
#include "process/process.h"
#include "process/target_status.h"

// The target program as a traced child: each start runs a monitor thread (TargetMonitor) that
// forks it and is therefore its tracer, tells a normal end from a crash and from a freeze, and
// keeps the crash report. Stop sends SIGTERM, then SIGKILL after 3000 ms, to the target and, in a
// process that adopts orphans (BecomeChildSubreaper), to everything below this process: what
// the target started, directly or not, whatever its group or session; and collects them all.
// A target that SIGKILL does not end within 3000 ms (frozen, or asleep in the kernel) is left
// to its monitor, which goes on waiting for it; the stop returns with a WARNING.
//
// Thread safety: the Process calls come from one thread; the monitor thread shares only the
// TargetStatus and the crash reporter, which is immutable.
class UnixProcess : public Process {
 public:
  // A new process for path, or null when path is not executable by this program. path and the
  // count strings of arguments are borrowed and must outlive the result. reporter writes the
  // crash reports; each monitor keeps it, as a monitor may outlive this object.
  static std::unique_ptr<UnixProcess> create(const char* path, const char* const* arguments,
                                             int32_t count,
                                             std::shared_ptr<const CrashReporter> reporter);

  // UnableToStart at once when access(path, X_OK) fails, else NotStarted.
  UnixProcess(const char* path, const char* const* arguments, int32_t count,
              std::shared_ptr<const CrashReporter> reporter);
  // Stops the target and what it started, unless keepRunning is set: then they, and the
  // monitor thread of a target that runs, are left alone to go on after this object.
  ~UnixProcess() override;
  UnixProcess(const UnixProcess&) = delete;
  UnixProcess& operator=(const UnixProcess&) = delete;

  bool start() override;
  bool stop() override;
  void reset() override;
  bool outlivedStop() override;
  ProcessState state() override;
  bool isRunning() override;
  bool isUnableToStart() override;
  bool hasExited() override;
  bool hasCrashed() override;
  bool isFrozen() override;
  int32_t exitCode() override;
  std::shared_ptr<const CrashReport> crashReport() override;
  void setKeepRunning(bool keepRunning) override;

  // The target's process id from its fork until stop has joined the monitor; -1 otherwise.
  pid_t pid();

 private:
  void joinMonitor();

  const char* path;
  std::vector<char*> argv;  // path, the arguments, null: handed to execv as is
  std::shared_ptr<TargetStatus> status;
  const std::shared_ptr<const CrashReporter> reporter;
  pthread_t monitorThread;
  bool hasMonitorThread = false;
  // A stop gave up on the target, and its monitor has not been joined yet.
  bool outlived = false;
};

#endif  // ZDV_PROCESS_UNIX_PROCESS_H_
