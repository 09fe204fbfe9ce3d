#ifndef ZDV_PROCESS_CRASH_FORMAT_BACKTRACE_H_
#define ZDV_PROCESS_CRASH_FORMAT_BACKTRACE_H_

#include <string>
#include <vector>

#include "process/crash/backtrace_report.h"

// The log lines of report, in order: the signal line, each thread's header, frames and end
// note (the thread that got the signal first), a line for the threads beyond the limit, and
// one line per loaded module. Text that came from the target (names, paths) is cut to a bounded
// length and its unprintable bytes are shown as '?'.
std::vector<std::string> FormatBacktrace(const BacktraceReport& report);

#endif  // ZDV_PROCESS_CRASH_FORMAT_BACKTRACE_H_
