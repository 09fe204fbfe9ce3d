// The crash log of a target whose stack holds a thousand distinct heap pointers, written with
// page reads from /proc/<pid>/mem and with one PTRACE_PEEKDATA per word, side by side.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "process/ptrace_memory_reader.h"
#include "process/write_crashlog.h"
#include "tests/support/crashed_target.h"
#include "tests/support/target_path.h"

namespace {

CrashedTarget* target = nullptr;  // started by main; stopped on its crash signal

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
  return 0;
}
