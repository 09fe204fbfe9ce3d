// What tracing costs a target that takes crash signals on purpose and handles them itself: a C
// loop of handled SIGSEGVs and a real Java runtime (a loop of caught NullPointerExceptions,
// whose compiled code meets each null through a fault, and java -version), each run to its end
// traced by the launcher's own UnixProcess and untraced, side by side as medians and ratios.
//
// Each handled fault of a traced target costs a ptrace stop: the target's thread stops, the
// monitor thread wakes, looks at the signal and continues it. That round trip, not the
// launcher's own work, is what the traced figures add; across processors of a virtual machine
// it costs tens of microseconds, many times the fault itself.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bare_traced_target.h"
#include "bench/results_table.h"
#include "bench/sample_book.h"
#include "log/logger.h"
#include "process/unix_process.h"
#include "tests/support/child_process.h"
#include "tests/support/java_runtime.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/target_path.h"
#include "tests/support/wait_until.h"

namespace {

constexpr int kRunTimeoutMs = 300000;
constexpr int kFaults = 20000;
constexpr int kJavaPasses = 100000;  // enough that the compiled loop takes tens of thousands

struct Workload {
  std::string measure;
  std::string path;
  std::vector<std::string> arguments;
  int runs;
  std::string missing;  // why it cannot run; empty when it can
};

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point begin) {
  return std::chrono::duration<double>(Clock::now() - begin).count();
}

// One run to its end, untraced; its seconds, or 0 with *error set.
double RunUntraced(const Workload& workload, std::string* error) {
  std::vector<std::string> argv = {workload.path};
  argv.insert(argv.end(), workload.arguments.begin(), workload.arguments.end());
  const Clock::time_point begin = Clock::now();
  ChildProcess child(argv, ChildProcess::Inherited());
  const int status = child.waitForExit(kRunTimeoutMs);
  const double seconds = SecondsSince(begin);
  if (status == 0) return seconds;
  *error = "untraced run ended with status " + std::to_string(status);
  return 0;
}

// One run to its end, traced by a UnixProcess; its seconds, or 0 with *error set.
double RunTraced(const Workload& workload, std::string* error) {
  std::vector<const char*> pointers;
  for (const std::string& argument : workload.arguments) pointers.push_back(argument.c_str());
  std::unique_ptr<UnixProcess> process = UnixProcess::create(
      workload.path.c_str(), pointers.data(), static_cast<int32_t>(pointers.size()),
      std::make_shared<const CrashReporter>());
  if (process == nullptr) {
    *error = "not executable";
    return 0;
  }
  const Clock::time_point begin = Clock::now();
  {
    // The target writes to the standard error it inherits (java -version does).
    StderrCapture quiet("/dev/null");
    process->start();
    WaitUntil([&] { return !process->isRunning(); }, kRunTimeoutMs, 1);
  }
  const double seconds = SecondsSince(begin);
  if (process->hasExited() && process->exitCode() == 0) return seconds;
  *error = "traced run ended in state " + std::to_string(process->state()) + " with exit code " +
           std::to_string(process->exitCode());
  return 0;
}

// One run to its end under the least tracer (bench/bare_traced_target.h); its seconds, or 0
// with *error set.
double RunBareTraced(const Workload& workload, std::string* error) {
  const Clock::time_point begin = Clock::now();
  BareTracedTarget target(workload.path, workload.arguments);
  int exitCode = -1;
  {
    StderrCapture quiet("/dev/null");
    if (!target.start() || !target.runToEnd(&exitCode)) exitCode = -1;
  }
  const double seconds = SecondsSince(begin);
  if (exitCode == 0) return seconds;
  *error = "bare traced run ended with exit code " + std::to_string(exitCode);
  return 0;
}

ResultsTable::Alternative Alternative(const std::string& name, const std::vector<double>& samples,
                                      const ResultsTable::Row& row) {
  ResultsTable::Alternative alternative;
  alternative.name = name;
  alternative.skipped = row.skipped;
  if (!row.skipped.empty()) return alternative;
  alternative.value = Median(samples);
  char ratio[40];
  std::snprintf(ratio, sizeof(ratio), "%.2fx of it", row.launcher / alternative.value);
  alternative.ratio = ratio;
  return alternative;
}

ResultsTable::Row Measure(const Workload& workload) {
  ResultsTable::Row row;
  row.measure = workload.measure;
  row.skipped = workload.missing;
  std::vector<double> launcher, untraced, bare;
  for (int run = 0; run < workload.runs && row.skipped.empty(); ++run) {
    // Interleaved, so that a change of the machine's load touches all three alike.
    std::string error;
    double seconds[3] = {RunUntraced(workload, &error), 0, 0};
    if (seconds[0] > 0) seconds[1] = RunBareTraced(workload, &error);
    if (seconds[1] > 0) seconds[2] = RunTraced(workload, &error);
    if (seconds[2] <= 0) row.skipped = error;
    untraced.push_back(seconds[0]);
    bare.push_back(seconds[1]);
    launcher.push_back(seconds[2]);
  }
  if (row.skipped.empty()) row.launcher = Median(launcher);
  row.alternatives.push_back(Alternative("untraced", untraced, row));
  row.alternatives.push_back(Alternative("bare tracer", bare, row));
  const bool measured = row.skipped.empty();
  row.goals.push_back(
      {"<= 2x of untraced", measured && row.launcher <= 2 * row.alternatives[0].value});
  row.goals.push_back(
      {"<= 1.2x of bare tracer", measured && row.launcher <= 1.2 * row.alternatives[1].value});
  return row;
}

}  // namespace

int main() {
  Logger logger(SEVERE, false);
  const JavaRuntime java = FindJavaRuntime();
  const std::vector<Workload> workloads = {
      {"handled SIGSEGV loop, " + std::to_string(kFaults) + " faults",
       TargetPath("process_recover_signal"),
       {"segv", std::to_string(kFaults)},
       5,
       ""},
      {"Java NullPointerException loop, " + std::to_string(kJavaPasses) + " passes",
       java.java,
       {"-cp", java.classPath, "NullPointerLoop", std::to_string(kJavaPasses)},
       3,
       java.missing(true)},
      {"java -version", java.java, {"-version"}, 9, java.missing(false)},
  };
  ResultsTable table;
  for (const Workload& workload : workloads) table.add(Measure(workload));
  table.note(
      "launcher: the target run to its end traced by the launcher's UnixProcess, which passes "
      "each handled crash signal on at its ptrace stop; untraced: the same command run "
      "directly; bare tracer: one wait and one continue per stop, nothing else. Each handled "
      "fault costs a traced run one ptrace stop, a round trip between the target's thread and "
      "its tracer that no tracer avoids.");
  table.print(stdout);
  return 0;
}
