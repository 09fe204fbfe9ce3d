// The crash log of a target whose stack holds a thousand distinct heap pointers, written with
// page reads from /proc/<pid>/mem and with one PTRACE_PEEKDATA per word, side by side; and
// beside it the backtrace lines of -backtrace, for a single-threaded C target and for one with
// 20 and 200 threads (goals: under 100 ms and under 1 s), and for 30000 frames of recursion.
#include <benchmark/benchmark.h>
#include <sys/ptrace.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "process/crash/proc_mem_reader.h"
#include "process/crash/ptrace_memory_reader.h"
#include "process/crash/read_crash_snapshot.h"
#include "process/crash/target_threads.h"
#include "process/crash/write_backtrace.h"
#include "process/crash/write_crashlog.h"
#include "tests/support/crashed_target.h"
#include "tests/support/target_path.h"

namespace {

CrashedTarget* target = nullptr;  // started by main; stopped on its crash signal
CrashedTarget* singleThreaded = nullptr;
CrashedTarget* twentyThreads = nullptr;
CrashedTarget* twoHundredThreads = nullptr;
CrashedTarget* deepRecursion = nullptr;

void BM_CrashlogPageReads(benchmark::State& state) {
  uint64_t length = 0;
  for (auto _ : state) {
    CrashlogBuffer buffer;
    length = WriteCrashlog(target->tid(), &buffer, target->signal());
    benchmark::DoNotOptimize(buffer.data());
  }
  state.counters["log_bytes"] = static_cast<double>(length);
}
BENCHMARK(BM_CrashlogPageReads)->Unit(benchmark::kMillisecond);

void BM_CrashlogWordReads(benchmark::State& state) {
  uint64_t length = 0;
  for (auto _ : state) {
    CrashlogBuffer buffer;
    PtraceMemoryReader memory(target->tid());
    length = WriteCrashlogUsing(target->tid(), &memory, &buffer, target->signal());
    benchmark::DoNotOptimize(buffer.data());
  }
  state.counters["log_bytes"] = static_cast<double>(length);
}
BENCHMARK(BM_CrashlogWordReads)->Unit(benchmark::kMillisecond);

// The report stops every other thread and leaves it stopped, as for the kill that follows on the
// crash path; here they go on, so that the next round finds them running again.
void ResumeOtherThreads(const CrashedTarget& crashed) {
  for (pid_t thread : ListThreads(crashed.pid())) {
    if (thread != crashed.tid()) ptrace(PTRACE_CONT, thread, nullptr, nullptr);
  }
}

void Backtrace(benchmark::State& state, const CrashedTarget& crashed) {
  const BacktraceSettings settings;
  size_t lines = 0;
  for (auto _ : state) {
    siginfo_t info;
    const bool hasInfo = ReadSignalInfo(crashed.tid(), &info);
    const CrashSnapshot snapshot =
        ReadCrashSnapshot(crashed.pid(), crashed.tid(), crashed.signal(), hasInfo ? &info : nullptr,
                          /*withBacktrace=*/true, settings.maxThreadsWalked);
    ProcMemReader memory(crashed.tid());
    const std::vector<std::string> report = WriteBacktrace(snapshot, &memory, settings);
    lines = report.size();
    state.PauseTiming();
    ResumeOtherThreads(crashed);
    state.ResumeTiming();
  }
  state.counters["lines"] = static_cast<double>(lines);
}

void BM_BacktraceSingleThreaded(benchmark::State& state) { Backtrace(state, *singleThreaded); }
BENCHMARK(BM_BacktraceSingleThreaded)->Unit(benchmark::kMillisecond);

void BM_Backtrace20Threads(benchmark::State& state) { Backtrace(state, *twentyThreads); }
BENCHMARK(BM_Backtrace20Threads)->Unit(benchmark::kMillisecond);

void BM_Backtrace200Threads(benchmark::State& state) { Backtrace(state, *twoHundredThreads); }
BENCHMARK(BM_Backtrace200Threads)->Unit(benchmark::kMillisecond);

void BM_BacktraceDeepRecursion(benchmark::State& state) { Backtrace(state, *deepRecursion); }
BENCHMARK(BM_BacktraceDeepRecursion)->Unit(benchmark::kMillisecond);

// Prints the runs as usual and keeps their times for the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      seconds[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }

  std::map<std::string, double> seconds;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const std::string path = TargetPath("crashlog_heap_pointers_target");
  CrashedTarget crashed;
  if (!crashed.start(path)) {
    fprintf(stderr, "cannot run %s to its crash\n", path.c_str());
    return 1;
  }
  target = &crashed;
  const std::string backtraceTarget = TargetPath("backtrace_target");
  CrashedTarget single;
  CrashedTarget twenty;
  CrashedTarget twoHundred;
  CrashedTarget deep;
  if (!single.start(backtraceTarget, {"chain"}) ||
      !twenty.start(backtraceTarget, {"threads", "20"}) ||
      !twoHundred.start(backtraceTarget, {"threads", "200"}) ||
      !deep.start(backtraceTarget, {"deep", "30000"})) {
    fprintf(stderr, "cannot run %s to its crashes\n", backtraceTarget.c_str());
    return 1;
  }
  singleThreaded = &single;
  twentyThreads = &twenty;
  twoHundredThreads = &twoHundred;
  deepRecursion = &deep;

  PtraceMemoryReader peeker(crashed.tid());
  const std::string pages = crashed.crashlog();
  const std::string words = crashed.crashlog(&peeker);
  if (pages != words) {
    fprintf(stderr, "page reads and word reads wrote different crash logs (%zu, %zu bytes)\n",
            pages.size(), words.size());
    return 1;
  }
  printf("crash log: %zu bytes, identical with page reads and word reads\n", pages.size());

  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  double paged = reporter.seconds["BM_CrashlogPageReads"];
  double worded = reporter.seconds["BM_CrashlogWordReads"];
  if (paged > 0 && worded > 0) {
    printf("word reads / page reads: %.1fx\n", worded / paged);
  }
  // In the benchmarks' unit, milliseconds.
  const double one = reporter.seconds["BM_BacktraceSingleThreaded"];
  const double many = reporter.seconds["BM_Backtrace20Threads"];
  if (paged > 0 && one > 0 && many > 0) {
    printf(
        "backtrace / crash log: %.1fx single-threaded (%.1f ms, goal 100 ms), "
        "%.1fx with 20 threads (%.1f ms, goal 1000 ms)\n",
        one / paged, one, many / paged, many);
  }
  const double pool = reporter.seconds["BM_Backtrace200Threads"];
  if (pool > 0) printf("backtrace with 200 threads: %.1f ms (goal 1000 ms)\n", pool);
  const double recursion = reporter.seconds["BM_BacktraceDeepRecursion"];
  if (recursion > 0) printf("backtrace of 30000 frames of recursion: %.1f ms\n", recursion);
  return 0;
}
