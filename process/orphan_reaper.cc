#include "process/orphan_reaper.h"

#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "log/retry_on_eintr.h"
#include "process/crash/proc_files.h"

namespace {

// How often ended orphans are looked for. A target that starts 200 short jobs a second leaves at
// most about 20 zombies between two passes, and an idle launcher wakes ten times a second for
// one small /proc read.
constexpr std::chrono::milliseconds kReapInterval(100);
// Orphans looked at per pidfd batch, so that a target with thousands of live children never
// makes this process hold thousands of descriptors at once.
constexpr size_t kBatch = 64;
// The pids of some 70000 children; beyond, the first of them.
constexpr size_t kChildrenFileLimit = 1 << 19;

// The system call itself: this glibc's <sys/pidfd.h> declares pidfd_open without C linkage.
int PidfdOpen(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

// The children of this process's main thread, which the system makes the parent of every
// adopted orphan; sorted.
std::vector<pid_t> MainThreadChildren() {
  const pid_t self = getpid();
  std::string text =
      ReadProcFile("/proc/" + std::to_string(self) + "/task/" + std::to_string(self) + "/children",
                   kChildrenFileLimit);
  // A list cut at the limit may end in part of a pid: only whole ones count.
  if (text.size() >= kChildrenFileLimit) text.erase(text.rfind(' ') + 1);
  std::vector<pid_t> children;
  const char* cursor = text.c_str();
  char* end = nullptr;
  for (long pid = std::strtol(cursor, &end, 10); end != cursor;
       pid = std::strtol(cursor, &end, 10)) {
    children.push_back(static_cast<pid_t>(pid));
    cursor = end;
  }
  std::sort(children.begin(), children.end());
  return children;
}

// Collects the orphan behind pidfd if it has ended; a stop or a live one is left as it is.
void CollectIfEnded(int pidfd) {
  siginfo_t info{};
  if (RetryOnEintr([&] {
        return waitid(P_PIDFD, static_cast<id_t>(pidfd), &info, WEXITED | WNOHANG | WNOWAIT);
      }) != 0) {
    return;
  }
  if (info.si_pid == 0) return;
  if (info.si_code != CLD_EXITED && info.si_code != CLD_KILLED && info.si_code != CLD_DUMPED) {
    return;
  }
  RetryOnEintr([&] { return waitid(P_PIDFD, static_cast<id_t>(pidfd), &info, WEXITED | WNOHANG); });
}

// One pass over the main thread's children. A pid read from the list may have been collected
// (by a stop's sweep) and given to a new process since: the pidfd pins the process it names,
// and only one still listed after the pidfd was taken is surely an orphan.
void CollectEndedOrphans() {
  const std::vector<pid_t> listed = MainThreadChildren();
  for (size_t first = 0; first < listed.size(); first += kBatch) {
    const size_t last = std::min(listed.size(), first + kBatch);
    std::vector<std::pair<pid_t, int>> pinned;
    for (size_t i = first; i < last; ++i) {
      const int pidfd = PidfdOpen(listed[i]);
      if (pidfd >= 0) pinned.emplace_back(listed[i], pidfd);
    }
    const std::vector<pid_t> confirmed = MainThreadChildren();
    for (const auto& [pid, pidfd] : pinned) {
      if (std::binary_search(confirmed.begin(), confirmed.end(), pid)) CollectIfEnded(pidfd);
      close(pidfd);
    }
  }
}

}  // namespace

std::unique_ptr<OrphanReaper> OrphanReaper::start() {
  std::unique_ptr<OrphanReaper> reaper(new OrphanReaper());
  reaper->thread = std::thread([raw = reaper.get()] { raw->run(); });
  return reaper;
}

OrphanReaper::~OrphanReaper() {
  {
    MutexLock guard(&lock);
    stopping = true;
  }
  woken.notifyAll();
  thread.join();
}

void OrphanReaper::run() {
  MutexLock guard(&lock);
  while (!stopping) {
    guard.unlock();
    CollectEndedOrphans();
    guard.lock();
    // Until the next pass is due, or the reaper stops.
    const auto next = std::chrono::steady_clock::now() + kReapInterval;
    while (!stopping && woken.waitUntil(lock, next)) {
    }
  }
}
