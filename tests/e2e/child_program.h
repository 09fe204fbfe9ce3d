#ifndef ZDV_TESTS_E2E_CHILD_PROGRAM_H_
#define ZDV_TESTS_E2E_CHILD_PROGRAM_H_

#include <sys/types.h>

#include <string>
#include <vector>

// One run of a real program (the launcher, or the reference driver) for an end-to-end test:
// started in a process group of its own with exactly the given environment, its standard
// output and error captured in files. Destruction kills the group (SIGKILL) if the program
// still runs, so that neither it nor a target it started outlives the test.
class ChildProgram {
 public:
  // env entries are "NAME=value"; nothing else is inherited.
  ChildProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env);
  ~ChildProgram();
  ChildProgram(const ChildProgram&) = delete;
  ChildProgram& operator=(const ChildProgram&) = delete;

  bool started() const { return pid > 0; }
  pid_t processId() const { return pid; }
  // Waits at most timeoutMs for the program to end; then its exit status, or -1 when it was
  // killed by a signal or did not end in time.
  int waitForExit(int timeoutMs);
  // What it wrote so far.
  std::string standardOutput() const;
  std::string standardError() const;

 private:
  pid_t pid = -1;
  bool ended = false;
  int exitStatus = -1;
  std::string outPath;
  std::string errPath;
};

#endif  // ZDV_TESTS_E2E_CHILD_PROGRAM_H_
