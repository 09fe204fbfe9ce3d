#include "tests/support/stopped_process.h"

#include <signal.h>

StoppedProcess::StoppedProcess(pid_t pid) : pid(pid), held(pid > 0 && kill(pid, SIGSTOP) == 0) {}

void StoppedProcess::resume() {
  if (held) kill(pid, SIGCONT);
  held = false;
}
