#ifndef ZDV_PROCESS_CRASH_CRASH_REPORT_H_
#define ZDV_PROCESS_CRASH_CRASH_REPORT_H_

#include <memory>
#include <string>
#include <vector>

#include "process/crash/crashlog_buffer.h"

// What a crash of the target leaves for the driver; made once at the crash stop and never
// changed afterwards, so it is shared between threads without a lock.
struct CrashReport {
  // The crash log, or null when none could be written.
  std::unique_ptr<const CrashlogBuffer> crashlog;
  // The backtrace lines (-backtrace), empty when none were taken.
  std::vector<std::string> backtrace;
  // The warning that the crash log lacks the target's memory and maps, empty when it does not.
  std::string refusal;
  // The line naming the core file (-coredump) and its size, or why none was written (then a
  // warning); empty when no core was asked for.
  std::string coreDump;
  bool coreDumpWritten = false;
};

#endif  // ZDV_PROCESS_CRASH_CRASH_REPORT_H_
