#ifndef ZDV_TESTS_SUPPORT_CHILD_PROCESS_H_
#define ZDV_TESTS_SUPPORT_CHILD_PROCESS_H_

#include <sys/types.h>

#include <string>
#include <vector>

// One run of a program for a test or benchmark (the launcher, the reference driver, Xvfb, a
// shell command): started in a process group of its own with exactly the given environment,
// standard input on /dev/null, standard output and error captured in files. Every wait is
// bounded. Destruction kills the group (SIGKILL) and reaps the program, so that neither it
// nor anything it started (a target) outlives the owner. Not thread safe.
class ChildProcess {
 public:
  // argv[0] is looked up on PATH when it has no slash; env entries are "NAME=value".
  // standardOutput, unless -1, is the program's standard output in place of the file
  // (standardOutput() then reads nothing).
  ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
               int standardOutput = -1);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // This process's environment with each entry of settings ("NAME=value") in place of the
  // variable of its name.
  static std::vector<std::string> Inherited(const std::vector<std::string>& settings = {});

  bool started() const { return pid > 0; }
  pid_t processId() const { return pid; }

  // Waits at most timeoutMs for the program to end; true once it has (now or before). Wakes
  // as soon as it ends.
  bool waitForEnd(int timeoutMs);
  // waitForEnd(timeoutMs), then the exit status; -1 when it was killed by a signal or did not
  // end in time.
  int waitForExit(int timeoutMs);
  // SIGTERM to the group, up to graceMs for the program to end, then SIGKILL to the group.
  // True when it ended of the SIGTERM.
  bool stop(int graceMs);

  // Once it has ended (waitForEnd): the most it held resident at a time, or any of the
  // children it collected, in bytes (the kernel's ru_maxrss); -1 before, or when unknown.
  long long peakResidentBytes() const { return peakBytes; }

  // What it wrote so far.
  std::string standardOutput() const;
  std::string standardError() const;

 private:
  pid_t pid = -1;
  int pidfd = -1;  // readable once the program ended; -1 where the kernel has none
  bool ended = false;
  int status = 0;  // waitpid's, once ended
  long long peakBytes = -1;
  std::string outPath;
  std::string errPath;
};

#endif  // ZDV_TESTS_SUPPORT_CHILD_PROCESS_H_
