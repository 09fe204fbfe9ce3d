/*
 * Forks a child that asks to be traced and execs the target, then resumes its stops until one is a
 * signal of the target's own. start hands over to runToSignal, which leaves that thread stopped
 * and keeps its id and signal for crashlog. kill ends and reaps the target, for the destructor,
 * for a new start and for a run that reached no signal.
 */
#include "tests/support/crashed_target.h"

#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>

#include "log/shared_helpers.h"
#include "process/crash/crashlog_buffer.h"
#include "process/crash/write_crashlog.h"

CrashedTarget::~CrashedTarget() { kill(); }

bool CrashedTarget::start(const std::string& path, const std::vector<std::string>& arguments,
                          int64_t timeoutMs) {
  kill();
  int64_t deadline = NowMs() + timeoutMs;
  std::vector<char*> argv = {const_cast<char*>(path.c_str())};
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  child = fork();
  if (child < 0) {
    return false;
  }
  if (child == 0) {
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) == 0) {
      execv(argv[0], argv.data());
    }
    _exit(42);
  }
  if (!runToSignal(deadline)) {
    kill();
    return false;
  }
  return true;
}

std::string CrashedTarget::crashlog(MemoryReader* memory) const {
  CrashlogBuffer buffer;
  if (memory == nullptr) {
    WriteCrashlog(stoppedThread, &buffer, stopSignal);
  } else {
    WriteCrashlogUsing(stoppedThread, memory, &buffer, stopSignal);
  }
  return std::string(buffer.data(), buffer.length());
}

bool CrashedTarget::runToSignal(int64_t deadlineMs) {
  bool execStopSeen = false;
  for (;;) {
    int status = 0;
    // Waits for any child because the ids of new threads are not known beforehand; __WALL includes
    // those made by clone, and WNOHANG leaves room to check the deadline.
    pid_t got = waitpid(-1, &status, WNOHANG | __WALL);
    if (got < 0 && errno != EINTR) {
      return false;
    }
    if (got <= 0) {
      if (NowMs() > deadlineMs) {
        return false;
      }
      SleepMs(1);
      continue;
    }
    if (got == child && !WIFSTOPPED(status)) {
      child = -1;  // ended, and reaped
      return false;
    }
    if (!WIFSTOPPED(status)) {
      threads.erase(std::remove(threads.begin(), threads.end(), got), threads.end());
      continue;
    }
    int signal = WSTOPSIG(status);
    bool newThread =
        std::find(threads.begin(), threads.end(), got) == threads.end() && got != child;
    if (newThread) {
      threads.push_back(got);
    }
    // The main thread's first SIGTRAP is the stop a traced exec causes; a later one counts as the
    // target's own. Setting the option here, before the program runs, gets its threads traced from
    // the start. A clone event's status is 0x3057f: the stop signal is SIGTRAP, and shifting by 16
    // leaves 3, PTRACE_EVENT_CLONE.
    if (got == child && !execStopSeen && signal == SIGTRAP) {
      execStopSeen = true;
      ptrace(PTRACE_SETOPTIONS, child, nullptr, reinterpret_cast<void*>(PTRACE_O_TRACECLONE));
    } else if (status >> 16 == PTRACE_EVENT_CLONE || (newThread && signal == SIGSTOP)) {
      // A clone event, or a new thread's first stop: nothing the target did.
    } else {
      stoppedThread = got;
      stopSignal = signal;
      return true;
    }
    // The null data resumes the thread without delivering the signal it stopped on.
    ptrace(PTRACE_CONT, got, nullptr, nullptr);
  }
}

void CrashedTarget::kill() {
  if (child <= 0) {
    return;
  }
  ::kill(child, SIGKILL);
  // Traced threads are reaped one by one; the main thread's end comes after theirs.
  int status;
  for (pid_t thread : threads) {
    while (waitpid(thread, &status, __WALL) < 0 && errno == EINTR) {
    }
  }
  while (waitpid(child, &status, __WALL) < 0 && errno == EINTR) {
  }
  threads.clear();
  child = -1;
}
