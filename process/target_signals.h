#ifndef ZDV_PROCESS_TARGET_SIGNALS_H_
#define ZDV_PROCESS_TARGET_SIGNALS_H_

#include <signal.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "process/signal_delivery.h"

// Reads how a traced target will take a signal at its delivery stop: the process's
// dispositions from the stat file of its main thread under /proc, opened once and read again at
// every stop (one system call, and the thread's own file, unlike the process's, does not add
// up the times of every thread), then the stopped thread's blocked mask through ptrace, and the
// signal's origin from its details, which the caller has read.
//
// Thread safety: used on the thread that traces the target only.
class TargetSignals {
 public:
  explicit TargetSignals(pid_t pid);
  ~TargetSignals();
  TargetSignals(const TargetSignals&) = delete;
  TargetSignals& operator=(const TargetSignals&) = delete;

  // REQUIRES: tid, a thread of the target, is stopped at the delivery of signal, and the
  // caller traces it; info holds the signal's details (PTRACE_GETSIGINFO's), or is null where
  // they could not be read. False when any part cannot be read.
  bool read(pid_t tid, int signal, const siginfo_t* info, SignalDelivery* delivery);

 private:
  int statFd;
};

// Takes the masks of ignored and caught signals (bit n - 1 for signal n) from the text of a
// /proc stat file; false when the text does not hold them.
bool ParseStatSignalMasks(const char* text, size_t length, uint64_t* ignored, uint64_t* caught);

#endif  // ZDV_PROCESS_TARGET_SIGNALS_H_
