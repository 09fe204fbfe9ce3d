/*
 * Runs a program as a ptrace child of the calling thread. The child is first held at its exec
 * stop, then let run, and a wait loop continues it from stop to stop until it is reaped. targetPid
 * links the calls: it is positive while a child is left to reap and returns to -1 afterwards, so
 * no later call signals a reused process id.
 */
#include "bench/bare_traced_target.h"

#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace {

pid_t WaitAll(pid_t targetPid, int* status) {
  pid_t done;
  do {
    // __WALL accepts cloned threads as well as forked processes.
    done = waitpid(targetPid, status, __WALL);
  } while (done == -1 && errno == EINTR);
  return done;
}

}  // namespace

BareTracedTarget::~BareTracedTarget() {
  if (targetPid <= 0) return;
  kill(targetPid, SIGKILL);
  int status;
  WaitAll(targetPid, &status);
}

bool BareTracedTarget::start() {
  std::vector<char*> argv = {const_cast<char*>(path.c_str())};
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  targetPid = fork();
  if (targetPid < 0) return false;
  if (targetPid == 0) {
    // After PTRACE_TRACEME a successful exec stops the child with SIGTRAP; if either call fails,
    // the child exits and the parent's WIFSTOPPED test fails.
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) == 0) execv(argv[0], argv.data());
    _exit(42);
  }
  int status = 0;
  if (WaitAll(targetPid, &status) != targetPid || !WIFSTOPPED(status)) {
    targetPid = -1;
    return false;
  }
  // The same options the launcher sets, so both trace the same events.
  ptrace(PTRACE_SETOPTIONS, targetPid, nullptr,
         reinterpret_cast<void*>(static_cast<intptr_t>(PTRACE_O_TRACECLONE | PTRACE_O_EXITKILL)));
  return ptrace(PTRACE_CONT, targetPid, nullptr, nullptr) == 0;
}

bool BareTracedTarget::stop(int* exitCode) {
  if (targetPid <= 0) return false;
  kill(targetPid, SIGTERM);
  for (;;) {
    int status = 0;
    if (WaitAll(targetPid, &status) != targetPid) return false;
    if (WIFSTOPPED(status)) {
      // The SIGTERM sent above first shows up as a stop and reaches the target only because it is
      // handed back here.
      ptrace(PTRACE_CONT, targetPid, nullptr,
             reinterpret_cast<void*>(static_cast<intptr_t>(WSTOPSIG(status))));
      continue;
    }
    // A target killed by SIGTERM (15) yields 143.
    targetPid = -1;
    *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
  }
}

bool BareTracedTarget::runToEnd(int* exitCode) {
  if (targetPid <= 0) return false;
  for (;;) {
    int status = 0;
    // Waits for any child, since each traced thread reports under its own id.
    const pid_t tid = WaitAll(-1, &status);
    if (tid == -1) return false;
    if (WIFSTOPPED(status)) {
      const int signal = WSTOPSIG(status);
      const int passed = signal == SIGTRAP || signal == SIGSTOP ? 0 : signal;
      ptrace(PTRACE_CONT, tid, nullptr, reinterpret_cast<void*>(static_cast<intptr_t>(passed)));
    } else if (tid == targetPid) {
      // Another thread's exit matches neither branch, so the loop waits on.
      targetPid = -1;
      *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return true;
    }
  }
}
