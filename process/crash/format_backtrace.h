#ifndef ZDV_PROCESS_CRASH_FORMAT_BACKTRACE_H_
#define ZDV_PROCESS_CRASH_FORMAT_BACKTRACE_H_

#include <string>
#include <vector>

#include "process/crash/backtrace_report.h"

// The log lines of report, in order: the signal line, each thread's header, frames (a run of
// the same frame as one line, a line where frames were cut, the source text under frame #0 of
// the first), end note and depth, and how many threads have the same stack (the thread that got
// the signal first), a line for the threads beyond the limit, and one line per loaded module. Text
// that came from the target (names, paths) is cut to a bounded length and its unprintable bytes are
// shown as '?'.
std::vector<std::string> FormatBacktrace(const BacktraceReport& report);

#endif  // ZDV_PROCESS_CRASH_FORMAT_BACKTRACE_H_
