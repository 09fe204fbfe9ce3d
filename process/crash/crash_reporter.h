#ifndef ZDV_PROCESS_CRASH_CRASH_REPORTER_H_
#define ZDV_PROCESS_CRASH_CRASH_REPORTER_H_

#include <signal.h>
#include <sys/types.h>

#include <memory>

#include "process/crash/backtrace_writer.h"
#include "process/crash/core_dump_writer.h"
#include "process/crash/crash_report.h"

// Makes the crash report of a target at its crash stop: reads the stopped target once into a
// snapshot and formats the crash log and, with a backtrace writer, the backtrace lines from it.
//
// Thread safety: immutable after construction; report may be called from any thread that
// traces a target, for that target.
class CrashReporter {
 public:
  // Reports without backtraces when backtrace is null, and without a core file when core is.
  explicit CrashReporter(std::unique_ptr<const BacktraceWriter> backtrace = nullptr,
                         std::unique_ptr<const CoreDumpWriter> core = nullptr);
  CrashReporter(const CrashReporter&) = delete;
  CrashReporter& operator=(const CrashReporter&) = delete;

  // The report of target pid, whose thread tid sits in the delivery stop of signal (info: its
  // details, or null where they could not be read). With backtraces, the other threads are
  // stopped to be walked and left stopped: the caller kills the target or continues them; with
  // a core file, all of them are, after the crash log and the backtrace are made.
  // REQUIRES: called on the thread that traces pid, with tid stopped.
  std::shared_ptr<const CrashReport> report(pid_t pid, pid_t tid, int signal,
                                            const siginfo_t* info) const;

 private:
  const std::unique_ptr<const BacktraceWriter> backtrace;
  const std::unique_ptr<const CoreDumpWriter> core;
};

#endif  // ZDV_PROCESS_CRASH_CRASH_REPORTER_H_
