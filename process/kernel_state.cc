#include "process/kernel_state.h"

#include "process/proc_files.h"

namespace {

// The State line is the third; the name and umask before it are short.
constexpr size_t kStatusHeadBytes = 4096;

}  // namespace

std::string ParseStatusState(const std::string& text) {
  static const std::string kKey = "State:";
  size_t at = 0;
  while (text.compare(at, kKey.size(), kKey) != 0) {
    at = text.find('\n', at);
    if (at == std::string::npos) return std::string();
    ++at;
  }
  at = text.find_first_not_of(" \t", at + kKey.size());
  if (at == std::string::npos) return std::string();
  const size_t end = text.find('\n', at);
  return text.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

std::string KernelStateOf(pid_t pid) {
  const std::string state =
      ParseStatusState(ReadProcFile("/proc/" + std::to_string(pid) + "/status", kStatusHeadBytes));
  return state.empty() ? "unknown" : state;
}
