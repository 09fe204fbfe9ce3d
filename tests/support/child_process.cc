/*
 * Spawns a program with posix_spawnp as the leader of its own process group and collects its end
 * with wait4. The constructor leaves pid at -1 when nothing was started, which the waits, stop and
 * the destructor test first. Outside the destructor only waitForEnd reaps: it records status and
 * peakBytes and sets ended, and waitForExit and stop build on it. Captured output sits in
 * temporary files, read on request and unlinked at destruction.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "log/shared_helpers.h"
#include "tests/support/scratch_dir.h"

extern char** environ;

namespace {

constexpr int kPollMs = 10;

// With pid 4711 and TMPDIR unset, the first two calls give /tmp/zdv_child_4711_0.out and
// /tmp/zdv_child_4711_1.err: the pid keeps processes apart, the counter keeps objects apart.
std::string TempPath(const char* what) {
  static std::atomic<int> counter{0};
  const char* dir = getenv("TMPDIR");
  return std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/zdv_child_" +
         std::to_string(getpid()) + "_" + std::to_string(counter++) + "." + what;
}

// The result points into the strings of words, so words must stay alive and unchanged while it is
// used. The closing null is how posix_spawnp finds the end of each array.
std::vector<char*> Pointers(std::vector<std::string>& words) {
  std::vector<char*> pointers;
  pointers.reserve(words.size() + 1);
  for (std::string& word : words) pointers.push_back(&word[0]);
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::vector<std::string>& env, int standardOutput)
    : outPath(TempPath("out")), errPath(TempPath("err")) {
  if (argv.empty()) return;
  std::vector<std::string> args = argv;
  std::vector<std::string> environment = env;
  std::vector<char*> argPointers = Pointers(args);
  std::vector<char*> envPointers = Pointers(environment);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (standardOutput != -1) {
    posix_spawn_file_actions_adddup2(&actions, standardOutput, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
  }
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  // A group of its own: killing the group also ends a target that a killed launcher leaves.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  // Group 0 makes the child's own pid the group's id, which is what lets kill(-pid) address the
  // whole group.
  posix_spawnattr_setpgroup(&attributes, 0);
  // The program starts as from a shell in the foreground, however the suite was started: a
  // background job of a script ignores SIGINT and SIGQUIT, and the launcher keeps a stop
  // signal that was ignored at its start ignored.
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int signal : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE}) sigaddset(&defaults, signal);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  pid_t child = -1;
  if (posix_spawnp(&child, argPointers[0], &actions, &attributes, argPointers.data(),
                   envPointers.data()) == 0) {
    pid = child;
    // On failure pidfd is -1, and waitForEnd then sleeps in steps of at most kPollMs in place of
    // polling it.
    pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  }
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
}

ChildProcess::~ChildProcess() {
  // Without this test a pid of -1 would make -pid 1, another process.
  if (pid > 0) {
    // Also after the program ended: an orphan it left may still hold the group.
    kill(-pid, SIGKILL);
    if (!ended) {
      while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
  }
  if (pidfd >= 0) close(pidfd);
  unlink(outPath.c_str());
  unlink(errPath.c_str());
}

std::vector<std::string> ChildProcess::Inherited(const std::vector<std::string>& settings) {
  std::vector<std::string> environment = settings;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string variable = *entry;
    // The "=" stays in the name: "PATH=" matches the setting "PATH=/bin" but not "PATHS=/x".
    const std::string name = variable.substr(0, variable.find('=') + 1);
    const bool replaced = std::any_of(settings.begin(), settings.end(), [&](const std::string& s) {
      return s.compare(0, name.size(), name) == 0;
    });
    if (!replaced) environment.push_back(variable);
  }
  return environment;
}

bool ChildProcess::waitForEnd(int timeoutMs) {
  if (pid <= 0) return false;
  const int64_t deadline = NowMs() + timeoutMs;
  while (!ended) {
    rusage usage;
    const pid_t done = wait4(pid, &status, WNOHANG, &usage);
    if (done == pid) {
      ended = true;
      // Linux gives ru_maxrss in units of 1024 bytes, so 2048 becomes 2097152.
      peakBytes = static_cast<long long>(usage.ru_maxrss) * 1024;
      break;
    }
    if (done < 0 && errno != EINTR) {
      // Collected elsewhere: how it ended is lost.
      ended = true;
      // WIFEXITED is false for -1, so waitForExit returns -1 too.
      status = -1;
      break;
    }
    // Tested after wait4, so even a timeout of 0 looks once for an end that already happened.
    const int64_t left = deadline - NowMs();
    if (left < 0) return false;
    if (pidfd >= 0) {
      pollfd entry = {pidfd, POLLIN, 0};
      poll(&entry, 1, static_cast<int>(std::min<int64_t>(left, 60000)));
    } else {
      SleepMs(static_cast<int32_t>(std::min<int64_t>(left, kPollMs)));
    }
  }
  return true;
}

int ChildProcess::waitForExit(int timeoutMs) {
  if (!waitForEnd(timeoutMs)) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// An end seen earlier returns true and sends nothing; what is left of the group is killed by the
// destructor. After the SIGKILL the program gets up to 60 seconds to be reaped, and the result is
// false either way.
bool ChildProcess::stop(int graceMs) {
  if (pid <= 0) return false;
  if (ended) return true;
  kill(-pid, SIGTERM);
  if (waitForEnd(graceMs)) return true;
  kill(-pid, SIGKILL);
  waitForEnd(60000);
  return false;
}

std::string ChildProcess::standardOutput() const { return ReadFile(outPath); }

std::string ChildProcess::standardError() const { return ReadFile(errPath); }
