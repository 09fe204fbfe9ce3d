#include "process/crash/crash_reporter.h"

#include <utility>

#include "process/crash/crash_snapshot.h"
#include "process/crash/crashlog_refusal.h"
#include "process/crash/format_crashlog.h"
#include "process/crash/proc_mem_reader.h"
#include "process/crash/read_crash_snapshot.h"

namespace {

// What the monitor's crash log starts with; it grows from there.
constexpr uint64_t kCrashlogCapacity = 1024;

}  // namespace

CrashReporter::CrashReporter(std::unique_ptr<const BacktraceWriter> backtrace,
                             std::unique_ptr<const CoreDumpWriter> core)
    : backtrace(std::move(backtrace)), core(std::move(core)) {}

std::shared_ptr<const CrashReport> CrashReporter::report(pid_t pid, pid_t tid, int signal,
                                                         const siginfo_t* info) const {
  auto report = std::make_shared<CrashReport>();
  const bool withBacktrace = backtrace != nullptr;
  const CrashSnapshot snapshot = ReadCrashSnapshot(pid, tid, signal, info, withBacktrace,
                                                   withBacktrace ? backtrace->maxThreads() : 0);
  ProcMemReader memory(tid);
  auto log = std::make_unique<CrashlogBuffer>(kCrashlogCapacity);
  if (FormatCrashlog(snapshot, &memory, log.get()) != 0) report->crashlog = std::move(log);
  report->refusal = CrashlogRefusal(pid, snapshot.mapsError, memory.openError());
  if (backtrace != nullptr) report->backtrace = backtrace->write(snapshot, &memory);
  if (core != nullptr) {
    const CoreDumpOutcome outcome = core->write(snapshot);
    report->coreDump = outcome.line;
    report->coreDumpWritten = outcome.written;
  }
  return report;
}
