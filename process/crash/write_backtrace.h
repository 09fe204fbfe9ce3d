#ifndef ZDV_PROCESS_CRASH_WRITE_BACKTRACE_H_
#define ZDV_PROCESS_CRASH_WRITE_BACKTRACE_H_

#include <sys/types.h>

#include <string>
#include <vector>

#include "process/crash/backtrace_settings.h"

// The backtrace lines of a crash report (FormatBacktrace's) for target pid, whose thread tid
// sits in the delivery stop of signal: the signal with its cause and address, a backtrace of
// tid and then of every other thread (up to the settings' limits), and the loaded modules.
// The other threads are stopped to be walked and left stopped: the caller kills the target or
// continues them. Never fails: what could not be found out is said in the lines.
// REQUIRES: called on the thread that traces pid.
std::vector<std::string> WriteBacktrace(pid_t pid, pid_t tid, int signal,
                                        const BacktraceSettings& settings);

#endif  // ZDV_PROCESS_CRASH_WRITE_BACKTRACE_H_
