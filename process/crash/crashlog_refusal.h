#ifndef ZDV_PROCESS_CRASH_CRASHLOG_REFUSAL_H_
#define ZDV_PROCESS_CRASH_CRASHLOG_REFUSAL_H_

#include <sys/types.h>

#include <string>

// The warning for a crash log that the kernel left without the target's maps (and memory):
// it refuses them to a tracer without CAP_SYS_PTRACE when the target made itself not dumpable.
// Names the target by pid; mapsError and memoryError are the errno of opening the crashed
// thread's maps and memory files (0 when they opened). Empty when the maps were not refused.
std::string CrashlogRefusal(pid_t pid, int mapsError, int memoryError);

#endif  // ZDV_PROCESS_CRASH_CRASHLOG_REFUSAL_H_
