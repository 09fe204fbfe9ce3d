#ifndef ZDV_PROCESS_UNIX_LAUNCHER_H_
#define ZDV_PROCESS_UNIX_LAUNCHER_H_

#include <sys/types.h>

#include <memory>

#include "core/launcher_interface.h"
#include "process/crash/crash_reporter.h"
#include "process/launcher_settings.h"
#include "process/process.h"

// The driver's requests about the target program, carried out on one Process that the first
// start request makes (from -bin and the arguments after it) and that lives as long as this.
//
// Thread safety: every call comes from the runner's thread; the process guards what it shares
// with its monitor thread.
class UnixLauncher : public LauncherInterface {
 public:
  // Exports a non-empty display as DISPLAY, which the target inherits. reporter writes the
  // report of the target's crashes; it is lent on to the process.
  UnixLauncher(LauncherSettings settings, std::shared_ptr<const CrashReporter> reporter);
  // Destroys the process, which stops the target unless -noquit was given.
  virtual ~UnixLauncher();
  UnixLauncher(const UnixLauncher&) = delete;
  UnixLauncher& operator=(const UnixLauncher&) = delete;

  bool handshake(const LauncherHandshakeRequest& request,
                 LauncherHandshakeResponse& response) override;
  bool start(const LauncherStartRequest& request, LauncherStatusResponse& response) override;
  bool stop(const LauncherStopRequest& request, LauncherStatusResponse& response) override;
  bool status(const LauncherStatusRequest& request, LauncherStatusResponse& response) override;
  void quit() override;

 private:
  // Null when -bin is not executable by this program.
  std::unique_ptr<Process> createProcess();
  // The process state as the driver sees it, with its log lines. REQUIRES: a process.
  void fillStatus(LauncherStatusResponse& response);
  // What a target that could not be started reports: "Unable to start." and STOPPED.
  void reportRefused(LauncherStatusResponse& response);
  // True also for a process that exists but may not be signalled by us.
  static bool processExists(pid_t pid);

  // Declared before the process, which borrows its strings.
  const LauncherSettings settings;
  const std::shared_ptr<const CrashReporter> reporter;
  std::unique_ptr<Process> process;
  // The last start found -bin not executable: status and stop then answer as for a target
  // that was unable to start, and the next start looks at the file again.
  bool refused = false;
};

#endif  // ZDV_PROCESS_UNIX_LAUNCHER_H_
