#ifndef ZDV_TESTS_SUPPORT_STOPPED_PROCESS_H_
#define ZDV_TESTS_SUPPORT_STOPPED_PROCESS_H_

#include <sys/types.h>

// A process stopped with SIGSTOP for as long as this object lives, or until resume(): an X
// server stopped so stands still as a wedged one does, accepting connections and answering
// nothing. It goes on (SIGCONT) at the end, whatever the test did meanwhile.
class StoppedProcess {
 public:
  explicit StoppedProcess(pid_t pid);
  ~StoppedProcess() { resume(); }
  StoppedProcess(const StoppedProcess&) = delete;
  StoppedProcess& operator=(const StoppedProcess&) = delete;

  // Whether the process is held now.
  bool stopped() const { return held; }
  // Lets it go on; idempotent.
  void resume();

 private:
  pid_t pid;
  bool held;
};

#endif  // ZDV_TESTS_SUPPORT_STOPPED_PROCESS_H_
