#ifndef ZDV_TESTS_SUPPORT_CRASHED_TARGET_H_
#define ZDV_TESTS_SUPPORT_CRASHED_TARGET_H_

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

class MemoryReader;

// For tests and benchmarks: runs a target program traced by the calling thread, following its
// threads, up to the first signal that any of them gets after the exec, and holds the target
// there until destruction kills and reaps it. Every ptrace request for the target must come
// from the thread that called start.
class CrashedTarget {
 public:
  CrashedTarget() = default;
  ~CrashedTarget();
  CrashedTarget(const CrashedTarget&) = delete;
  CrashedTarget& operator=(const CrashedTarget&) = delete;

  // False when the program cannot be started, ends, or has not stopped on a signal within
  // timeoutMs; the target is then killed.
  bool start(const std::string& path, int64_t timeoutMs = 10000) {
    return start(path, {}, timeoutMs);
  }
  // As start, with arguments after the program's path.
  bool start(const std::string& path, const std::vector<std::string>& arguments,
             int64_t timeoutMs = 10000);

  // The process, and the thread that stopped on signal().
  pid_t pid() const { return child; }
  pid_t tid() const { return stoppedThread; }
  int signal() const { return stopSignal; }

  // The crash log of the stopped thread as the launcher writes it (page reads), or read
  // through memory when it is not null. REQUIRES: start() succeeded, on this thread.
  std::string crashlog(MemoryReader* memory = nullptr) const;

 private:
  // Runs the target's threads until one of them stops on a signal of its own.
  bool runToSignal(int64_t deadlineMs);
  void kill();

  pid_t child = -1;
  pid_t stoppedThread = -1;
  int stopSignal = 0;
  std::vector<pid_t> threads;  // besides the main thread, all traced
};

#endif  // ZDV_TESTS_SUPPORT_CRASHED_TARGET_H_
