#include "process/crash/target_threads.h"

#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "log/retry_on_eintr.h"
#include "process/crash/proc_files.h"

namespace {

// The kernel keeps a thread's name to 15 bytes; more than that is not a name.
constexpr size_t kMaxThreadName = 64;
constexpr std::chrono::microseconds kStopPoll(200);

}  // namespace

std::vector<pid_t> ListThreads(pid_t pid) {
  std::vector<pid_t> tids = NumericEntries("/proc/" + std::to_string(pid) + "/task");
  std::sort(tids.begin(), tids.end());
  return tids;
}

std::string ThreadName(pid_t pid, pid_t tid) {
  std::string name = ReadProcFile(
      "/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/comm", kMaxThreadName);
  if (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

std::vector<bool> StopThreads(pid_t pid, const std::vector<pid_t>& tids, int timeoutMs) {
  std::vector<bool> stopped(tids.size(), false);
  std::vector<size_t> waiting;
  for (size_t i = 0; i < tids.size(); ++i) {
    if (syscall(SYS_tgkill, pid, tids[i], SIGSTOP) == 0) waiting.push_back(i);
  }
  // A traced thread stops within microseconds of the signal, unless it sleeps in the kernel
  // where no signal reaches it (a vfork parent, a hung file system): that one is given up.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!waiting.empty()) {
    std::vector<size_t> still;
    for (size_t i : waiting) {
      int status = 0;
      const pid_t got = RetryOnEintr([&] { return waitpid(tids[i], &status, __WALL | WNOHANG); });
      if (got == 0) {
        still.push_back(i);
      } else if (got == tids[i]) {
        // Any stop will do: another signal or trace event may have come before the SIGSTOP.
        stopped[i] = WIFSTOPPED(status);
      }
    }
    waiting.swap(still);
    if (waiting.empty() || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(kStopPoll);
  }
  return stopped;
}
