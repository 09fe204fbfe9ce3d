/*
 * Keeps the old SIGPIPE action in static memory, so a restore needs just one sigaction call, and
 * none if the swap failed.
 */
#include "process/broken_pipe_signal.h"

#include <signal.h>

namespace {

struct sigaction inherited;
bool replaced = false;

}  // namespace

void IgnoreBrokenPipeSignal() {
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  replaced = sigaction(SIGPIPE, &ignore, &inherited) == 0;
}

void RestoreBrokenPipeSignal() {
  if (replaced) sigaction(SIGPIPE, &inherited, nullptr);
}
