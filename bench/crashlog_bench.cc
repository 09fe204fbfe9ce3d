// The crash log of a target whose stack holds a thousand distinct heap pointers, written with
// page reads from /proc/<pid>/mem and with one PTRACE_PEEKDATA per word, side by side; and
// beside it the backtrace lines of -backtrace, for a single-threaded C target and for one with
// 20 and 200 threads (goals: under 100 ms and under 1 s), and for 30000 frames of recursion; and
// the core file of -coredump for a single-threaded target and for one with 200 threads (goals:
// under 50 ms and under 2 s; the status that reports the crash waits for it), beside the
// kernel's core of the same crashes.
#include <benchmark/benchmark.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "process/crash/proc_mem_reader.h"
#include "process/crash/ptrace_memory_reader.h"
#include "process/crash/read_crash_snapshot.h"
#include "process/crash/target_threads.h"
#include "process/crash/write_backtrace.h"
#include "process/crash/write_core_dump.h"
#include "process/crash/write_crashlog.h"
#include "tests/support/crashed_target.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/target_path.h"

namespace {

CrashedTarget* target = nullptr;  // started by main; stopped on its crash signal
CrashedTarget* singleThreaded = nullptr;
CrashedTarget* twentyThreads = nullptr;
CrashedTarget* twoHundredThreads = nullptr;
const ScratchDir* cores = nullptr;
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

// The snapshot as the reporter reads it without -backtrace, then the core, which stops the
// other threads itself.
void CoreDump(benchmark::State& state, const CrashedTarget& crashed) {
  CoreDumpSettings settings;
  settings.directory = cores->file("");
  settings.identifier = "bench";
  double bytes = 0;
  double written = 0;
  for (auto _ : state) {
    siginfo_t info;
    const bool hasInfo = ReadSignalInfo(crashed.tid(), &info);
    const CrashSnapshot snapshot =
        ReadCrashSnapshot(crashed.pid(), crashed.tid(), crashed.signal(), hasInfo ? &info : nullptr,
                          /*withBacktrace=*/false, 0);
    const CoreDumpOutcome outcome = WriteCoreDump(snapshot, settings);
    state.PauseTiming();
    if (!outcome.written) {
      state.SkipWithError(outcome.line.c_str());
      break;
    }
    // "Core dump: <path> (<bytes> bytes, <written> written, ...)"
    const size_t open = outcome.line.rfind(" (");
    const std::string path = outcome.line.substr(11, open - 11);
    bytes = std::stod(outcome.line.substr(open + 2));
    written = std::stod(outcome.line.substr(outcome.line.find(", ", open) + 2));
    unlink(path.c_str());
    ResumeOtherThreads(crashed);
    state.ResumeTiming();
  }
  state.counters["core_bytes"] = bytes;
  state.counters["written"] = written;
}

void BM_CoreDumpSingleThreaded(benchmark::State& state) { CoreDump(state, *singleThreaded); }
BENCHMARK(BM_CoreDumpSingleThreaded)->Unit(benchmark::kMillisecond);

// The C++ target of the crash log, with its heap of a thousand 4 KiB blocks.
void BM_CoreDumpCxxHeap(benchmark::State& state) { CoreDump(state, *target); }
BENCHMARK(BM_CoreDumpCxxHeap)->Unit(benchmark::kMillisecond);

void BM_CoreDump200Threads(benchmark::State& state) { CoreDump(state, *twoHundredThreads); }
BENCHMARK(BM_CoreDump200Threads)->Unit(benchmark::kMillisecond);

// The yardstick of the core: the same target crashing untraced, with the kernel writing its
// core into the scratch folder (core_pattern "core" or "core.<pid>" there) or, with
// withCore false, writing none. The difference is the kernel's time for the core.
void KernelCrash(benchmark::State& state, const std::vector<std::string>& arguments,
                 bool withCore) {
  const std::string path = TargetPath("backtrace_target");
  const std::string folder = cores->file("kernel");
  mkdir(folder.c_str(), 0700);
  std::vector<char*> argv = {const_cast<char*>(path.c_str())};
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  for (auto _ : state) {
    const pid_t child = fork();
    if (child == 0) {
      const rlimit limit = {withCore ? RLIM_INFINITY : 0, withCore ? RLIM_INFINITY : 0};
      if (chdir(folder.c_str()) != 0 || setrlimit(RLIMIT_CORE, &limit) != 0) _exit(127);
      execv(argv[0], argv.data());
      _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    state.PauseTiming();
    if (withCore && !WCOREDUMP(status)) {
      state.SkipWithError("the kernel wrote no core (see core_pattern)");
      break;
    }
    unlink((folder + "/core").c_str());
    unlink((folder + "/core." + std::to_string(child)).c_str());
    state.ResumeTiming();
  }
}

void BM_KernelCoreSingleThreaded(benchmark::State& state) { KernelCrash(state, {"chain"}, true); }
BENCHMARK(BM_KernelCoreSingleThreaded)->Unit(benchmark::kMillisecond);

void BM_KernelNoCoreSingleThreaded(benchmark::State& state) {
  KernelCrash(state, {"chain"}, false);
}
BENCHMARK(BM_KernelNoCoreSingleThreaded)->Unit(benchmark::kMillisecond);

void BM_KernelCore200Threads(benchmark::State& state) {
  KernelCrash(state, {"threads", "200"}, true);
}
BENCHMARK(BM_KernelCore200Threads)->Unit(benchmark::kMillisecond);

void BM_KernelNoCore200Threads(benchmark::State& state) {
  KernelCrash(state, {"threads", "200"}, false);
}
BENCHMARK(BM_KernelNoCore200Threads)->Unit(benchmark::kMillisecond);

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
  const ScratchDir scratch;
  if (!scratch.made()) {
    fprintf(stderr, "cannot make a folder for the cores\n");
    return 1;
  }
  cores = &scratch;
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
  const double core = reporter.seconds["BM_CoreDumpCxxHeap"];
  const double coreMany = reporter.seconds["BM_CoreDump200Threads"];
  if (paged > 0 && core > 0 && coreMany > 0) {
    printf(
        "core / crash log: %.1fx for the C++ target (%.1f ms, goal 50 ms), "
        "%.1fx with 200 threads (%.1f ms, goal 2000 ms)\n",
        core / paged, core, coreMany / paged, coreMany);
  }
  const double coreOne = reporter.seconds["BM_CoreDumpSingleThreaded"];
  const double kernelOne = reporter.seconds["BM_KernelCoreSingleThreaded"] -
                           reporter.seconds["BM_KernelNoCoreSingleThreaded"];
  const double kernelMany =
      reporter.seconds["BM_KernelCore200Threads"] - reporter.seconds["BM_KernelNoCore200Threads"];
  if (coreOne > 0 && coreMany > 0 && kernelOne > 0 && kernelMany > 0) {
    printf(
        "core / the kernel's core of the same crash: %.2fx single-threaded (%.2f ms), "
        "%.2fx with 200 threads (%.1f ms)\n",
        coreOne / kernelOne, kernelOne, coreMany / kernelMany, kernelMany);
  }
  return 0;
}
