#include "process/trace_stop.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace {

// waitpid's status of a stop on signal, with a trace event's code above it (0 for none).
constexpr int StopStatus(int signal, int event) { return (((event << 8) | signal) << 8) | 0x7f; }

siginfo_t InfoWithCode(int signal, int code) {
  siginfo_t info;
  memset(&info, 0, sizeof(info));
  info.si_signo = signal;
  info.si_code = code;
  return info;
}

TEST(TraceStopTest, TellsTheTracersEventsFromTheTargetsSignals) {
  struct Case {
    const char* what;
    int waitStatus;
    int code;     // si_code as PTRACE_GETSIGINFO gives it
    bool event;   // the launcher's own stop: continued without a signal
    bool kernel;  // raised by the kernel for the thread, where it is a signal
  };
  const Case cases[] = {
      {"new thread", StopStatus(SIGTRAP, PTRACE_EVENT_CLONE), SIGTRAP | PTRACE_EVENT_CLONE << 8,
       true, false},
      {"exec", StopStatus(SIGTRAP, PTRACE_EVENT_EXEC), SIGTRAP | PTRACE_EVENT_EXEC << 8, true,
       false},
      {"fork", StopStatus(SIGTRAP, PTRACE_EVENT_FORK), SIGTRAP | PTRACE_EVENT_FORK << 8, true,
       false},
      {"int3", StopStatus(SIGTRAP, 0), SI_KERNEL, false, true},
      {"single step of its own trap flag", StopStatus(SIGTRAP, 0), TRAP_TRACE, false, true},
      {"hardware breakpoint", StopStatus(SIGTRAP, 0), TRAP_HWBKPT, false, true},
      {"raise(SIGTRAP)", StopStatus(SIGTRAP, 0), SI_TKILL, false, false},
      {"kill(pid, SIGTRAP)", StopStatus(SIGTRAP, 0), SI_USER, false, false},
      {"sigqueue SIGTRAP", StopStatus(SIGTRAP, 0), SI_QUEUE, false, false},
      {"segmentation fault", StopStatus(SIGSEGV, 0), SEGV_MAPERR, false, true},
      {"SIGSEGV sent by kill", StopStatus(SIGSEGV, 0), SI_USER, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(IsTraceEventStop(c.waitStatus), c.event);
    if (!c.event) {
      EXPECT_EQ(IsRaisedByKernel(InfoWithCode(WSTOPSIG(c.waitStatus), c.code)), c.kernel);
    }
  }
  // Ends are no stops, whatever their bits.
  EXPECT_FALSE(IsTraceEventStop(SIGTRAP | 0x80));
  EXPECT_FALSE(IsTraceEventStop(0x0500));
}

// The kernel's own stops of a traced child: int3, raise(SIGTRAP) and an exec reported as an
// event, in that order.
TEST(TraceStopTest, ReadsTheKernelsStops) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    raise(SIGSTOP);
    __asm__ volatile("int3");
    raise(SIGTRAP);
    execl("/bin/true", "true", static_cast<char*>(nullptr));
    _exit(3);
  }
  struct Seen {
    int waitStatus;
    siginfo_t info;
  };
  std::vector<Seen> stops;
  int waitStatus = 0;
  ASSERT_EQ(waitpid(child, &waitStatus, 0), child);
  ASSERT_TRUE(WIFSTOPPED(waitStatus));
  ASSERT_EQ(ptrace(PTRACE_SETOPTIONS, child, nullptr,
                   reinterpret_cast<void*>(PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL)),
            0);
  ptrace(PTRACE_CONT, child, nullptr, nullptr);
  // Bounded: the child makes three stops and ends.
  while (stops.size() < 4 && waitpid(child, &waitStatus, 0) == child && WIFSTOPPED(waitStatus)) {
    Seen seen = {waitStatus, {}};
    ptrace(PTRACE_GETSIGINFO, child, nullptr, &seen.info);
    stops.push_back(seen);
    ptrace(PTRACE_CONT, child, nullptr, nullptr);
  }
  if (WIFSTOPPED(waitStatus)) {
    kill(child, SIGKILL);
    waitpid(child, &waitStatus, 0);
  }
  EXPECT_TRUE(WIFEXITED(waitStatus) && WEXITSTATUS(waitStatus) == 0) << waitStatus;
  ASSERT_EQ(stops.size(), 3u);
  EXPECT_FALSE(IsTraceEventStop(stops[0].waitStatus));
  EXPECT_TRUE(IsRaisedByKernel(stops[0].info)) << "int3: " << stops[0].info.si_code;
  EXPECT_FALSE(IsTraceEventStop(stops[1].waitStatus));
  EXPECT_FALSE(IsRaisedByKernel(stops[1].info)) << "raise: " << stops[1].info.si_code;
  EXPECT_TRUE(IsTraceEventStop(stops[2].waitStatus)) << "exec: " << stops[2].waitStatus;
  for (const Seen& seen : stops) EXPECT_EQ(WSTOPSIG(seen.waitStatus), SIGTRAP);
}

}  // namespace
