#include "process/trace_stop.h"

#include <sys/wait.h>

bool IsTraceEventStop(int waitStatus) {
  // A PTRACE_EVENT_* code sits above the stop signal (SIGTRAP) in the status.
  return WIFSTOPPED(waitStatus) && (waitStatus >> 16) != 0;
}

bool IsRaisedByKernel(const siginfo_t& info) { return info.si_code > 0; }
