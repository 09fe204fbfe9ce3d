#include "driver/launcher_child.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

#include "log/shared_helpers.h"

extern char** environ;

namespace {

constexpr int32_t kPollMs = 20;

}  // namespace

LauncherChild::~LauncherChild() {
  if (childPid > 0 && !ended) {
    kill(-childPid, SIGKILL);
    reap(true);
  }
}

bool LauncherChild::start(const std::vector<std::string>& argv) {
  if (argv.empty() || childPid > 0) return false;
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  // A process group of its own: stopping the group also stops a target that the launcher
  // failed to stop, and a terminal's Ctrl-C reaches the launcher only through the driver.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  pid_t pid = -1;
  // Looked up on PATH when it has no slash, as a shell would. glibc reports a program that
  // cannot be executed as the result, not as a child exiting with 127.
  int result = posix_spawnp(&pid, args[0], nullptr, &attributes, args.data(), environ);
  posix_spawnattr_destroy(&attributes);
  if (result != 0) return false;
  childPid = pid;
  ended = false;
  return true;
}

bool LauncherChild::reap(bool block) {
  if (childPid <= 0) return false;
  for (;;) {
    pid_t done = waitpid(childPid, &waitStatus, block ? 0 : WNOHANG);
    if (done == childPid) {
      ended = true;
      return true;
    }
    if (done == 0) return false;
    if (errno != EINTR) {
      // Nothing left to wait for: someone else reaped it.
      ended = true;
      waitStatus = 0;
      return true;
    }
  }
}

bool LauncherChild::waitForExit(int timeoutMs) {
  if (ended) return true;
  const int64_t deadline = NowMs() + timeoutMs;
  for (;;) {
    if (reap(false)) return true;
    if (NowMs() >= deadline) return false;
    SleepMs(kPollMs);
  }
}

void LauncherChild::terminate(int graceMs) {
  if (childPid <= 0 || ended) return;
  kill(-childPid, SIGTERM);
  if (waitForExit(graceMs)) return;
  kill(-childPid, SIGKILL);
  reap(true);
}

bool LauncherChild::exitedCleanly() const {
  return ended && WIFEXITED(waitStatus) && WEXITSTATUS(waitStatus) == 0;
}

std::string LauncherChild::describeEnd() const {
  if (!ended) return "";
  if (WIFEXITED(waitStatus)) return "exited with status " + std::to_string(WEXITSTATUS(waitStatus));
  if (WIFSIGNALED(waitStatus)) return "killed by signal " + std::to_string(WTERMSIG(waitStatus));
  return "ended";
}
