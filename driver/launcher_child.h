#ifndef ZDV_DRIVER_LAUNCHER_CHILD_H_
#define ZDV_DRIVER_LAUNCHER_CHILD_H_

#include <sys/types.h>

#include <string>
#include <vector>

// A launcher process that the driver started itself, in a process group of its own (its id is
// the launcher's pid). It inherits the driver's environment and standard streams. Destroying
// a child that still runs kills its group (SIGKILL) and reaps it, so the driver never leaves
// one behind. Not thread safe.
class LauncherChild {
 public:
  LauncherChild() = default;
  ~LauncherChild();
  LauncherChild(const LauncherChild&) = delete;
  LauncherChild& operator=(const LauncherChild&) = delete;

  // Starts argv[0] (searched on PATH when it has no slash) with argv. False when it could
  // not be started.
  bool start(const std::vector<std::string>& argv);
  // The child's process id; -1 before start or after it was reaped.
  pid_t pid() const { return childPid; }

  // Waits at most timeoutMs for the child to end; true when it has ended (now or before).
  bool waitForExit(int timeoutMs);
  // SIGTERM to the group, up to graceMs for the launcher to end, then SIGKILL; reaps.
  void terminate(int graceMs);

  bool hasEnded() const { return ended; }
  // True when the child ended by exit(0).
  bool exitedCleanly() const;
  // "exited with status 1", "killed by signal 9"; empty while it runs.
  std::string describeEnd() const;

 private:
  bool reap(bool block);

  pid_t childPid = -1;
  bool ended = false;
  int waitStatus = 0;
};

#endif  // ZDV_DRIVER_LAUNCHER_CHILD_H_
