#include "process/crash/write_backtrace.h"

#include <signal.h>
#include <string.h>
#include <sys/ptrace.h>

#include <memory>

#include "process/crash/backtrace_report.h"
#include "process/crash/format_backtrace.h"
#include "process/crash/signal_description.h"
#include "process/crash/target_threads.h"
#include "process/crash/target_unwinder.h"

namespace {

// For all the threads together: a thread that takes longer is asleep where no signal reaches.
constexpr int kStopTimeoutMs = 500;

ThreadBacktrace ThreadOf(pid_t pid, pid_t tid, bool stopped) {
  ThreadBacktrace thread;
  thread.tid = tid;
  thread.name = ThreadName(pid, tid);
  thread.stopped = stopped;
  return thread;
}

}  // namespace

std::vector<std::string> WriteBacktrace(pid_t pid, pid_t tid, int signal,
                                        const BacktraceSettings& settings) {
  BacktraceReport report;
  siginfo_t info;
  memset(&info, 0, sizeof(info));
  const bool haveInfo = ptrace(PTRACE_GETSIGINFO, tid, nullptr, &info) == 0;
  report.signalText = DescribeSignal(signal, haveInfo ? &info : nullptr);
  report.threads.push_back(ThreadOf(pid, tid, true));

  std::vector<pid_t> others;
  for (pid_t other : ListThreads(pid)) {
    if (other == tid) continue;
    if (others.size() + 1 < settings.maxThreads) {
      others.push_back(other);
    } else {
      ++report.threadsNotShown;
    }
  }
  report.threadLimit = settings.maxThreads;
  const std::vector<bool> stopped = StopThreads(pid, others, kStopTimeoutMs);
  for (size_t i = 0; i < others.size(); ++i) {
    report.threads.push_back(ThreadOf(pid, others[i], stopped[i]));
  }

  std::unique_ptr<TargetUnwinder> unwinder =
      TargetUnwinder::attach(pid, settings.debugDirectory, &report.failure);
  if (unwinder) {
    for (ThreadBacktrace& thread : report.threads) {
      if (thread.stopped) unwinder->walk(settings.maxFrames, &thread);
    }
    report.modules = unwinder->modules(settings.maxModules, &report.modulesNotShown);
  }
  return FormatBacktrace(report);
}
