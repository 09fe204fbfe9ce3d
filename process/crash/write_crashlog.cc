#include "process/crash/write_crashlog.h"

#include <sys/ptrace.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "process/crash/crash_snapshot.h"
#include "process/crash/format_crashlog.h"
#include "process/crash/proc_files.h"
#include "process/crash/proc_mem_reader.h"

namespace {

constexpr size_t kMaxExecutablePath = 4095;

// The whole maps file, or empty when it cannot be read.
std::string ReadMaps(pid_t tid) {
  return ReadProcFile("/proc/" + std::to_string(tid) + "/maps", SIZE_MAX);
}

std::string ReadExecutablePath(pid_t tid) {
  char path[64];
  snprintf(path, sizeof(path), "/proc/%d/exe", static_cast<int>(tid));
  char target[kMaxExecutablePath + 1];
  ssize_t length = readlink(path, target, kMaxExecutablePath);
  return length > 0 ? std::string(target, static_cast<size_t>(length)) : std::string();
}

}  // namespace

uint64_t WriteCrashlogUsing(pid_t tid, MemoryReader* memory, CrashlogBuffer* buffer, int signal) {
  CrashSnapshot snapshot;
  snapshot.maps = ReadMaps(tid);
  snapshot.executablePath = ReadExecutablePath(tid);
  // A failed request leaves zeros, which the log then shows.
  memset(&snapshot.registers, 0, sizeof(snapshot.registers));
  memset(&snapshot.fpRegisters, 0, sizeof(snapshot.fpRegisters));
  ptrace(PTRACE_GETREGS, tid, nullptr, &snapshot.registers);
  ptrace(PTRACE_GETFPREGS, tid, nullptr, &snapshot.fpRegisters);
  snapshot.signal = signal;
  return FormatCrashlog(snapshot, memory, buffer);
}

uint64_t WriteCrashlog(pid_t tid, CrashlogBuffer* buffer, int signal) {
  ProcMemReader memory(tid);
  return WriteCrashlogUsing(tid, &memory, buffer, signal);
}
