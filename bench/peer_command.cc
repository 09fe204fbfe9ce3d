#include "bench/peer_command.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "log/shared_helpers.h"

extern char** environ;

bool OnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::istringstream directories(path != nullptr ? path : "");
  std::string directory;
  while (std::getline(directories, directory, ':')) {
    if (directory.empty()) continue;
    const std::string candidate = directory + "/" + program;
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
  std::vector<std::string> environment = {"DISPLAY=" + display};
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::string(*entry).compare(0, 8, "DISPLAY=") != 0) environment.push_back(*entry);
  }
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  char shell[] = "/bin/sh";
  char dashC[] = "-c";
  std::string line = command;
  char* argv[] = {shell, dashC, line.data(), nullptr};
  pid_t pid = -1;
  const int result = posix_spawn(&pid, shell, &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (result != 0) {
    *error = "cannot start /bin/sh";
    return false;
  }

  // A pidfd wakes us the moment the command ends; polling would blur short commands.
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  const int64_t deadline = NowMs() + timeoutMs;
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) {
      *error = "lost the command";
      if (pidfd >= 0) close(pidfd);
      return false;
    }
    const int64_t left = deadline - NowMs();
    if (left < 0) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      *error = "took longer than " + std::to_string(timeoutMs) + " ms: " + command;
      if (pidfd >= 0) close(pidfd);
      return false;
    }
    if (pidfd >= 0) {
      pollfd entry = {pidfd, POLLIN, 0};
      poll(&entry, 1, static_cast<int>(left));
    } else {
      usleep(200);
    }
  }
  if (pidfd >= 0) close(pidfd);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    *error = "failed: " + command;
    return false;
  }
  return true;
}
