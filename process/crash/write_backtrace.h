#ifndef ZDV_PROCESS_CRASH_WRITE_BACKTRACE_H_
#define ZDV_PROCESS_CRASH_WRITE_BACKTRACE_H_

#include <string>
#include <vector>

#include "process/crash/backtrace_settings.h"
#include "process/crash/crash_snapshot.h"
#include "process/crash/memory_reader.h"

// The backtrace lines of a crash report (FormatBacktrace's) from snapshot, read with its
// threads: the signal with its cause and address, a backtrace of the thread that got it and then
// of every other stopped thread, and the loaded modules, within the settings' limits. Stacks are
// read through memory. Never fails: what could not be found out is said in the lines.
std::vector<std::string> WriteBacktrace(const CrashSnapshot& snapshot, MemoryReader* memory,
                                        const BacktraceSettings& settings);

#endif  // ZDV_PROCESS_CRASH_WRITE_BACKTRACE_H_
