/*
 * Starts a program with posix_spawn in a new process group, its output going to two temporary
 * files that are read afresh on each request. pid is set only when the spawn worked, and
 * waitForExit notes in ended that the child has been reaped, so that neither it nor the destructor
 * waits for it again.
 */
#include "tests/e2e/child_program.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <sstream>

namespace {

constexpr int kPollMs = 20;

// The process id keeps test programs running side by side apart, the counter the files within one:
// process 77 gets zdv_e2e_77_0.out, then zdv_e2e_77_1.err.
std::string TempPath(const char* what) {
  static std::atomic<int> counter{0};
  const char* dir = getenv("TMPDIR");
  return std::string(dir != nullptr ? dir : "/tmp") + "/zdv_e2e_" + std::to_string(getpid()) + "_" +
         std::to_string(counter++) + "." + what;
}

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// The pointers lead into words, which must stay alive and unchanged while they are used. The null
// at the end is how argv and envp are terminated.
std::vector<char*> Pointers(std::vector<std::string>& words) {
  std::vector<char*> pointers;
  for (std::string& word : words) pointers.push_back(&word[0]);
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

ChildProgram::ChildProgram(const std::vector<std::string>& argv,
                           const std::vector<std::string>& env)
    : outPath(TempPath("out")), errPath(TempPath("err")) {
  std::vector<std::string> args = argv;
  std::vector<std::string> environment = env;
  std::vector<char*> argPointers = Pointers(args);
  std::vector<char*> envPointers = Pointers(environment);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  // Group 0 means a group numbered like the child's own pid, which is why the destructor can
  // signal -pid.
  posix_spawnattr_setpgroup(&attributes, 0);
  pid_t child = -1;
  if (posix_spawn(&child, argPointers[0], &actions, &attributes, argPointers.data(),
                  envPointers.data()) == 0) {
    pid = child;
  }
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
}

ChildProgram::~ChildProgram() {
  if (pid > 0) {
    // The group also holds the target, which outlives a killed tracer otherwise.
    kill(-pid, SIGKILL);
    if (!ended) waitpid(pid, nullptr, 0);
  }
  unlink(outPath.c_str());
  unlink(errPath.c_str());
}

int ChildProgram::waitForExit(int timeoutMs) {
  if (pid <= 0) return -1;
  // Only the sleeps are counted: a timeoutMs of 100 allows six looks, at 0, 20, up to 100, and 0
  // still allows one.
  for (int waited = 0; !ended && waited <= timeoutMs; waited += kPollMs) {
    int status = 0;
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      ended = true;
      exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    } else if (done < 0 && errno != EINTR) {
      break;
    } else {
      usleep(kPollMs * 1000);
    }
  }
  return ended ? exitStatus : -1;
}

std::string ChildProgram::standardOutput() const { return ReadFile(outPath); }

std::string ChildProgram::standardError() const { return ReadFile(errPath); }
