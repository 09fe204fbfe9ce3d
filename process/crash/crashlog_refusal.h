#ifndef ZDV_PROCESS_CRASH_CRASHLOG_REFUSAL_H_
#define ZDV_PROCESS_CRASH_CRASHLOG_REFUSAL_H_

#include <sys/types.h>

#include <string>

// The warning for a crash log that the kernel left without the target's maps (and memory):
// it refuses them to a tracer without CAP_SYS_PTRACE when the target made itself not dumpable.
// Names the target by pid; empty when the maps of tid, the crashed thread, can be read.
// REQUIRES: called on the thread that traces tid, with tid stopped.
std::string CrashlogRefusal(pid_t pid, pid_t tid);

#endif  // ZDV_PROCESS_CRASH_CRASHLOG_REFUSAL_H_
