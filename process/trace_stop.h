#ifndef ZDV_PROCESS_TRACE_STOP_H_
#define ZDV_PROCESS_TRACE_STOP_H_

#include <signal.h>

// What holds a stopped thread of the traced target. The launcher sets no breakpoints and never
// steps the target, so its own stops are the trace events it asks for (a new thread, an exec),
// which the wait status marks in its event bits; every other stop is a signal on its way to the
// target, SIGTRAP included (a breakpoint instruction, raise), whose signal information tells
// how it was raised.

// Whether waitpid's status of a stop is a trace event, which carries no signal for the target.
bool IsTraceEventStop(int waitStatus);

// Whether the kernel raised the signal, as it does for the thread's own instruction (a fault,
// int3, a trap flag): a positive si_code. kill, tgkill and sigqueue give zero or less.
bool IsRaisedByKernel(const siginfo_t& info);

#endif  // ZDV_PROCESS_TRACE_STOP_H_
