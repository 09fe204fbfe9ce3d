/*
 * Blocks those stop signals that the process does not ignore and makes them readable on a
 * descriptor. The constructor saves the earlier mask file-wide, where RestoreSignalMask finds it,
 * and sets the blocked flag only once both steps have worked. Nothing here reads the descriptor,
 * so a signal stays pending and cause can ask sigpending for it.
 */
#include "process/stop_signals.h"

#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

struct Named {
  int number;
  const char* name;
};
constexpr Named kStopSignals[] = {{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}};

sigset_t inheritedMask;
bool blocked = false;

}  // namespace

StopSignals::StopSignals() {
  sigset_t stops;
  sigemptyset(&stops);
  for (const Named& stop : kStopSignals) {
    // Linux keeps a blocked signal pending even while it is ignored, so an ignored one is
    // left out rather than blocked.
    struct sigaction current;
    if (sigaction(stop.number, nullptr, &current) == 0 && current.sa_handler != SIG_IGN) {
      sigaddset(&stops, stop.number);
    }
  }
  if (pthread_sigmask(SIG_BLOCK, &stops, &inheritedMask) != 0) return;
  fd = signalfd(-1, &stops, SFD_CLOEXEC | SFD_NONBLOCK);
  if (fd == -1) {
    pthread_sigmask(SIG_SETMASK, &inheritedMask, nullptr);
    return;
  }
  blocked = true;
}

StopSignals::~StopSignals() {
  if (fd != -1) close(fd);
}

std::string StopSignals::cause() const {
  sigset_t pending;
  if (fd == -1 || sigpending(&pending) != 0) return "";
  for (const Named& stop : kStopSignals) {
    // Table order decides, not arrival: with SIGINT and SIGTERM both pending the answer is
    // SIGTERM.
    if (sigismember(&pending, stop.number) == 1) return stop.name;
  }
  return "";
}

void RestoreSignalMask() {
  if (blocked) sigprocmask(SIG_SETMASK, &inheritedMask, nullptr);
}
