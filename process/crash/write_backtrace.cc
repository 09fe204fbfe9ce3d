/*
 * Gathers everything into one BacktraceReport, then formats it. Each thread in the snapshot gets
 * an entry first, and the unwinder adds frames to the stopped ones and lists the modules. Folding
 * works on the filled entries.
 */
#include "process/crash/write_backtrace.h"

#include <memory>

#include "process/crash/backtrace_report.h"
#include "process/crash/fold_threads.h"
#include "process/crash/format_backtrace.h"
#include "process/crash/signal_description.h"
#include "process/crash/source_line_text.h"
#include "process/crash/target_unwinder.h"

std::vector<std::string> WriteBacktrace(const CrashSnapshot& snapshot, MemoryReader* memory,
                                        const BacktraceSettings& settings) {
  BacktraceReport report;
  report.signalText =
      DescribeSignal(snapshot.signal, snapshot.hasSignalInfo ? &snapshot.signalInfo : nullptr);
  for (const ThreadSnapshot& read : snapshot.threads) {
    ThreadBacktrace thread;
    thread.tid = read.tid;
    thread.name = read.name;
    thread.stopped = read.stopped;
    report.threads.push_back(thread);
  }
  report.threadsNotShown = snapshot.threadsNotRead;
  report.threadLimit = settings.maxThreads;
  report.frameLimit = settings.maxFrames;

  // When this is null, report.failure holds the reason, the entries keep no frames, and the report
  // is still formatted.
  std::unique_ptr<TargetUnwinder> unwinder =
      TargetUnwinder::attach(snapshot, memory, settings.debugDirectory, &report.failure);
  if (unwinder) {
    for (ThreadBacktrace& thread : report.threads) {
      if (thread.stopped) unwinder->walk(settings.maxFrames, settings.maxFramesWalked, &thread);
    }
    report.modules = unwinder->modules(settings.maxModules, &report.modulesNotShown);
  }
  // Both checks come before front(), which is undefined on an empty vector.
  if (!report.threads.empty() && !report.threads.front().frames.empty()) {
    const BacktraceFrame& top = report.threads.front().frames.front();
    if (!top.sourceFile.empty()) {
      ReadSourceLineText(top.sourceFile, top.sourceLine, &report.sourceText);
    }
  }
  // Comes after the source text is read, while front() is still the snapshot's first thread, and
  // with threadsNotShown already holding threadsNotRead.
  FoldThreads(settings.maxThreads, &report.threads, &report.threadsNotShown);
  return FormatBacktrace(report);
}
