#include "process/crash/read_crash_snapshot.h"

#include <elf.h>
#include <sys/ptrace.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "process/crash/proc_files.h"
#include "process/crash/target_threads.h"

namespace {

constexpr size_t kMaxExecutablePath = 4095;
// For all the threads together: a thread that takes longer is asleep where no signal reaches.
constexpr int kStopTimeoutMs = 500;
// The auxiliary vector holds a few dozen pairs.
constexpr size_t kMaxAuxv = 4096;

std::string ReadExecutablePath(pid_t tid) {
  char path[64];
  snprintf(path, sizeof(path), "/proc/%d/exe", static_cast<int>(tid));
  char target[kMaxExecutablePath + 1];
  ssize_t length = readlink(path, target, kMaxExecutablePath);
  return length > 0 ? std::string(target, static_cast<size_t>(length)) : std::string();
}

ThreadSnapshot ReadThread(pid_t tid, bool stopped) {
  ThreadSnapshot thread;
  thread.tid = tid;
  thread.stopped = stopped;
  // A failed request leaves zeros, which the crash log then shows.
  memset(&thread.registers, 0, sizeof(thread.registers));
  memset(&thread.fpRegisters, 0, sizeof(thread.fpRegisters));
  if (stopped) {
    ptrace(PTRACE_GETREGS, tid, nullptr, &thread.registers);
    ptrace(PTRACE_GETFPREGS, tid, nullptr, &thread.fpRegisters);
  }
  return thread;
}

// Sets snapshot->vdsoAddress from the auxiliary vector of pid, or snapshot->auxvError.
void ReadVdsoAddress(pid_t pid, CrashSnapshot* snapshot) {
  const std::string auxv =
      ReadProcFile("/proc/" + std::to_string(pid) + "/auxv", kMaxAuxv, &snapshot->auxvError);
  // A kernel without the file gives no vdso, which is no failure.
  if (snapshot->auxvError == ENOENT) snapshot->auxvError = 0;
  // Pairs of 64-bit words, type then value, up to AT_NULL.
  for (size_t at = 0; at + 16 <= auxv.size(); at += 16) {
    uint64_t type = 0;
    uint64_t value = 0;
    memcpy(&type, auxv.data() + at, 8);
    memcpy(&value, auxv.data() + at + 8, 8);
    if (type == AT_NULL) break;
    if (type == AT_SYSINFO_EHDR) snapshot->vdsoAddress = value;
  }
}

}  // namespace

bool ReadSignalInfo(pid_t tid, siginfo_t* info) {
  memset(info, 0, sizeof(*info));
  return ptrace(PTRACE_GETSIGINFO, tid, nullptr, info) == 0;
}

CrashSnapshot ReadCrashSnapshot(pid_t pid, pid_t tid, int signal, const siginfo_t* info,
                                bool withBacktrace, size_t maxThreads) {
  CrashSnapshot snapshot;
  snapshot.pid = pid;
  snapshot.signal = signal;
  snapshot.hasSignalInfo = info != nullptr;
  if (info != nullptr) {
    snapshot.signalInfo = *info;
  } else {
    memset(&snapshot.signalInfo, 0, sizeof(snapshot.signalInfo));
  }
  snapshot.maps =
      ReadProcFile("/proc/" + std::to_string(tid) + "/maps", SIZE_MAX, &snapshot.mapsError);
  snapshot.executablePath = ReadExecutablePath(tid);
  snapshot.threads.push_back(ReadThread(tid, true));
  if (!withBacktrace) return snapshot;

  ReadVdsoAddress(pid, &snapshot);

  std::vector<pid_t> others;
  for (pid_t other : ListThreads(pid)) {
    if (other == tid) continue;
    if (others.size() + 1 < maxThreads) {
      others.push_back(other);
    } else {
      ++snapshot.threadsNotRead;
    }
  }
  const std::vector<bool> stopped = StopThreads(pid, others, kStopTimeoutMs);
  for (size_t i = 0; i < others.size(); ++i) {
    snapshot.threads.push_back(ReadThread(others[i], stopped[i]));
  }
  for (ThreadSnapshot& thread : snapshot.threads) thread.name = ThreadName(pid, thread.tid);
  return snapshot;
}
