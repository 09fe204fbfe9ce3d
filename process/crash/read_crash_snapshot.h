#ifndef ZDV_PROCESS_CRASH_READ_CRASH_SNAPSHOT_H_
#define ZDV_PROCESS_CRASH_READ_CRASH_SNAPSHOT_H_

#include <signal.h>
#include <sys/types.h>

#include <cstddef>

#include "process/crash/crash_snapshot.h"

// The one reader of a crash stop: everything of the stopped target that a crash report shows,
// but its memory, is read here and nowhere else.

// The details of the signal that holds the stopped thread tid (PTRACE_GETSIGINFO); false when
// they cannot be read. REQUIRES: called on the thread that traces tid.
bool ReadSignalInfo(pid_t tid, siginfo_t* info);

// Reads the snapshot of target pid, whose thread tid sits in the delivery stop of signal (info:
// its details, or null where they could not be read): the executable, the maps, and the
// registers of tid. withBacktrace adds what the backtrace needs: the other threads, up to
// maxThreads in all, which are stopped for it and left stopped (the caller kills the target or
// continues them), every thread's name, and where the vdso lies.
// REQUIRES: called on the thread that traces pid, with tid stopped. tid may be any thread of
// the target (the faulting one); pid may be tid where only the thread is known.
CrashSnapshot ReadCrashSnapshot(pid_t pid, pid_t tid, int signal, const siginfo_t* info,
                                bool withBacktrace, size_t maxThreads);

#endif  // ZDV_PROCESS_CRASH_READ_CRASH_SNAPSHOT_H_
