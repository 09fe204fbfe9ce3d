#include "bench/peer_command.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "tests/support/child_process.h"

bool OnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::istringstream directories(path != nullptr ? path : "");
  std::string directory;
  while (std::getline(directories, directory, ':')) {
    if (directory.empty()) continue;
    std::string candidate = directory;
    candidate.append("/").append(program);
    struct stat info;
    if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        access(candidate.c_str(), X_OK) == 0) {
      return true;
    }
  }
  return false;
}

bool RunShell(const std::string& command, const std::string& display, int timeoutMs,
              std::string* error) {
  ChildProcess shell({"/bin/sh", "-c", command}, ChildProcess::Inherited({"DISPLAY=" + display}));
  if (!shell.started()) {
    *error = "cannot start /bin/sh";
    return false;
  }
  if (!shell.waitForEnd(timeoutMs)) {
    *error = "took longer than " + std::to_string(timeoutMs) + " ms: " + command;
    return false;  // destruction kills it
  }
  // By now the shell has ended, so a zero timeout is enough to collect its exit status.
  if (shell.waitForExit(0) != 0) {
    *error = "failed: " + command;
    return false;
  }
  return true;
}
