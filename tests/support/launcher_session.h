#ifndef ZDV_TESTS_SUPPORT_LAUNCHER_SESSION_H_
#define ZDV_TESTS_SUPPORT_LAUNCHER_SESSION_H_

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/test_driver.h"

// The launcher program: ZDV_LAUNCHER when it is set and not empty, else the one of the build
// tree.
std::string LauncherPath();

// The real launcher program connected to this process as its driver, for end-to-end, soak and
// fault tests and for the benchmark: started with "-host 127.0.0.1 -port <the driver's port>"
// and "-display <display>" in a process group of its own, with only the sanitizer settings of
// this process as its environment. Only the launcher's own connections are accepted
// (acceptOnlyFrom). Destruction kills the process group of each target that launchAndStart
// started and that still runs (the launcher starts it in a session of its own), then the
// launcher's group, so that neither the launcher nor its target outlives the session. Not
// thread safe.
class LauncherSession : public TestDriver {
 public:
  // display: the launcher's -display; empty for none. tls: as for TestDriver.
  explicit LauncherSession(std::string display, const TlsContext* tls = nullptr);
  ~LauncherSession();
  LauncherSession(const LauncherSession&) = delete;
  LauncherSession& operator=(const LauncherSession&) = delete;

  // The launcher's standard output from the next start on, in place of a file; -1 (the
  // default) for the file. The descriptor is borrowed and must stay open until that start.
  void setStandardOutput(int fd) { standardOutput = fd; }

  // Starts the launcher with options and then "-bin" target...; false when it did not start.
  bool start(const std::vector<std::string>& target, const std::vector<std::string>& options = {});
  // start(), then accepts its connection. False when it did not start or connect.
  bool launch(const std::vector<std::string>& target, const std::vector<std::string>& options = {});
  // launch(), then the handshake.
  bool launchAndHandshake(const std::vector<std::string>& target,
                          const std::vector<std::string>& options = {});
  // launchAndHandshake(), then START: the target's pid, or -1 when a step failed. *started,
  // when given, receives the START answer.
  pid_t launchAndStart(const std::vector<std::string>& target,
                       const std::vector<std::string>& options = {},
                       LauncherStatusResponse* started = nullptr);

  // The launcher's target: its first live child, or -1.
  pid_t targetPid() const;
  // The launcher's exit status once it ended within timeoutMs, else -1.
  int waitForExit(int timeoutMs = kConnectMs) { return launcher->waitForExit(timeoutMs); }

  // REQUIRES: launch() was called.
  ChildProcess& program() { return *launcher; }
  pid_t launcherPid() const { return launcher != nullptr ? launcher->processId() : -1; }

 private:
  struct StartedTarget {
    pid_t pid;
    int pidfd;  // readable once the target has ended; -1 where the kernel has none
  };

  const std::string display;
  int standardOutput = -1;
  std::unique_ptr<ChildProcess> launcher;
  std::vector<StartedTarget> targets;
};

#endif  // ZDV_TESTS_SUPPORT_LAUNCHER_SESSION_H_
