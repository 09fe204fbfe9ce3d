#ifndef ZDV_BENCH_BARE_TRACED_TARGET_H_
#define ZDV_BENCH_BARE_TRACED_TARGET_H_

#include <sys/types.h>

#include <string>

// The least a tracer must do to run a program and stop it again, as the yardstick of the
// launcher's START and STOP: fork, PTRACE_TRACEME and exec, wait for the stop after the exec
// and let it run; then SIGTERM, pass the signal on at its delivery stop, and reap. All on the
// calling thread, which is the tracer. Not thread safe.
class BareTracedTarget {
 public:
  explicit BareTracedTarget(std::string path) : path(std::move(path)) {}
  // Kills a target that still runs.
  ~BareTracedTarget();
  BareTracedTarget(const BareTracedTarget&) = delete;
  BareTracedTarget& operator=(const BareTracedTarget&) = delete;

  // True when the target runs after its exec.
  bool start();
  // True when the target ended after SIGTERM; *exitCode is its exit status, or 128 + the
  // signal that killed it.
  bool stop(int* exitCode);
  // The running target's process id; -1 when none runs.
  pid_t pid() const { return targetPid; }

 private:
  const std::string path;
  pid_t targetPid = -1;
};

#endif  // ZDV_BENCH_BARE_TRACED_TARGET_H_
