#include "process/kernel_state.h"

#include "process/crash/proc_files.h"

namespace {

// The State line is the third; the name and umask before it are short.
constexpr size_t kStatusHeadBytes = 4096;

}  // namespace

std::string ParseStatusState(const std::string& text) { return ProcStatusField(text, "State"); }

std::string KernelStateOf(pid_t pid) {
  const std::string state =
      ParseStatusState(ReadProcFile("/proc/" + std::to_string(pid) + "/status", kStatusHeadBytes));
  return state.empty() ? "unknown" : state;
}
