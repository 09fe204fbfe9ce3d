#include "bench/bare_traced_target.h"

#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace {

pid_t WaitAll(pid_t pid, int* status) {
  pid_t done;
  do {
    done = waitpid(pid, status, __WALL);
  } while (done == -1 && errno == EINTR);
  return done;
}

}  // namespace

BareTracedTarget::~BareTracedTarget() {
  if (pid <= 0) return;
  kill(pid, SIGKILL);
  int status;
  WaitAll(pid, &status);
}

bool BareTracedTarget::start() {
  char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
  pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) == 0) execv(argv[0], argv);
    _exit(42);
  }
  int status = 0;
  if (WaitAll(pid, &status) != pid || !WIFSTOPPED(status)) {
    pid = -1;
    return false;
  }
  // The same options the launcher sets, so both trace the same events.
  ptrace(PTRACE_SETOPTIONS, pid, nullptr,
         reinterpret_cast<void*>(static_cast<intptr_t>(PTRACE_O_TRACECLONE | PTRACE_O_EXITKILL)));
  return ptrace(PTRACE_CONT, pid, nullptr, nullptr) == 0;
}

bool BareTracedTarget::stop() {
  if (pid <= 0) return false;
  kill(pid, SIGTERM);
  for (;;) {
    int status = 0;
    if (WaitAll(pid, &status) != pid) return false;
    if (WIFSTOPPED(status)) {
      ptrace(PTRACE_CONT, pid, nullptr,
             reinterpret_cast<void*>(static_cast<intptr_t>(WSTOPSIG(status))));
      continue;
    }
    pid = -1;
    return true;
  }
}
