#include "tests/support/launcher_session.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>

#include "tests/support/proc_probe.h"

std::string LauncherPath() {
  const char* path = std::getenv("ZDV_LAUNCHER");
  return path != nullptr && *path != '\0' ? path : ZDV_BUILD_LAUNCHER_PATH;
}

LauncherSession::LauncherSession(std::string display, const TlsContext* tls)
    : TestDriver(tls), display(std::move(display)) {}

LauncherSession::~LauncherSession() {
  for (const StartedTarget& target : targets) {
    if (target.pidfd < 0) continue;
    // While the target runs, its pid names its own group; once it has ended, the number may
    // be another's.
    pollfd ended = {target.pidfd, POLLIN, 0};
    if (poll(&ended, 1, 0) == 0) kill(-target.pid, SIGKILL);
    close(target.pidfd);
  }
}

bool LauncherSession::launch(const std::vector<std::string>& target,
                             const std::vector<std::string>& options) {
  return start(target, options) && accept();
}

bool LauncherSession::start(const std::vector<std::string>& target,
                            const std::vector<std::string>& options) {
  if (!listening()) return false;
  std::vector<std::string> argv = {LauncherPath(), "-host", "127.0.0.1", "-port",
                                   std::to_string(port())};
  if (!display.empty()) argv.insert(argv.end(), {"-display", display});
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back("-bin");
  argv.insert(argv.end(), target.begin(), target.end());
  std::vector<std::string> env;
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  }
  launcher = std::make_unique<ChildProcess>(argv, env, standardOutput);
  acceptOnlyFrom(launcher->processId());
  return launcher->started();
}

bool LauncherSession::launchAndHandshake(const std::vector<std::string>& target,
                                         const std::vector<std::string>& options) {
  return launch(target, options) && handshake();
}

pid_t LauncherSession::launchAndStart(const std::vector<std::string>& target,
                                      const std::vector<std::string>& options,
                                      LauncherStatusResponse* started) {
  LauncherStatusResponse answer;
  if (!launchAndHandshake(target, options) ||
      !call(START, LauncherStartRequest(), started != nullptr ? started : &answer)) {
    return -1;
  }
  const pid_t pid = targetPid();
  if (pid > 0) targets.push_back({pid, static_cast<int>(syscall(SYS_pidfd_open, pid, 0))});
  return pid;
}

pid_t LauncherSession::targetPid() const { return LiveChild(launcherPid()); }
