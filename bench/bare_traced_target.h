#ifndef ZDV_BENCH_BARE_TRACED_TARGET_H_
#define ZDV_BENCH_BARE_TRACED_TARGET_H_

#include <sys/types.h>

#include <string>
#include <vector>

// The least a tracer must do to run a program and stop it again, as the yardstick of the
// launcher's START and STOP: fork, PTRACE_TRACEME and exec, wait for the stop after the exec
// and let it run; then SIGTERM, pass the signal on at its delivery stop, and reap. All on the
// calling thread, which is the tracer. Not thread safe. Also the yardstick of a traced target
// that takes many signals: run to its end with one wait and one continue per stop.
class BareTracedTarget {
 public:
  explicit BareTracedTarget(std::string path, std::vector<std::string> arguments = {})
      : path(std::move(path)), arguments(std::move(arguments)) {}
  // Kills a target that still runs.
  ~BareTracedTarget();
  BareTracedTarget(const BareTracedTarget&) = delete;
  BareTracedTarget& operator=(const BareTracedTarget&) = delete;

  // True when the target runs after its exec.
  bool start();
  // True when the target ended after SIGTERM; *exitCode is its exit status, or 128 + the
  // signal that killed it.
  bool stop(int* exitCode);
  // Follows the running target and its threads until it ends, continuing each stop with its
  // signal (the stops of trace events, SIGTRAP, and of new threads, SIGSTOP, with none). True
  // when it ended; *exitCode as for stop.
  bool runToEnd(int* exitCode);
  // The running target's process id; -1 when none runs.
  pid_t pid() const { return targetPid; }

 private:
  const std::string path;
  const std::vector<std::string> arguments;
  pid_t targetPid = -1;
};

#endif  // ZDV_BENCH_BARE_TRACED_TARGET_H_
