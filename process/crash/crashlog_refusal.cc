#include "process/crash/crashlog_refusal.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "process/crash/proc_files.h"

namespace {

constexpr int kCapSysPtrace = 19;  // linux/capability.h's CAP_SYS_PTRACE

bool Refused(int error) { return error == EACCES || error == EPERM; }

// Whether this process's effective capabilities, as /proc/self/status lists them, hold
// CAP_SYS_PTRACE; true when they cannot be read, so that no reason is made up.
bool HasPtraceCapability() {
  const std::string field = ProcStatusField(ReadProcFile("/proc/self/status", 8192), "CapEff");
  if (field.empty()) return true;
  const uint64_t effective = std::strtoull(field.c_str(), nullptr, 16);
  return (effective >> kCapSysPtrace & 1) != 0;
}

}  // namespace

std::string CrashlogRefusal(pid_t pid, int mapsError, int memoryError) {
  if (!Refused(mapsError)) return std::string();
  // The same check guards the memory file; its refusal leaves word-by-word peeks, which the
  // kernel refuses to such a tracer too.
  const bool memoryRefused = Refused(memoryError);
  // The target is the launcher's own child with the launcher's credentials: the kernel refuses
  // it only for being not dumpable, to a tracer without the capability that overrides that.
  const std::string why = HasPtraceCapability()
                              ? std::string(strerror(mapsError))
                              : "the target is not dumpable and the launcher lacks CAP_SYS_PTRACE";
  return "The crash log of Quarn (pid " + std::to_string(pid) + ") holds " +
         (memoryRefused ? "no memory and no maps" : "no maps") + ": the kernel refused them (" +
         why + ").";
}
