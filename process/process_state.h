#ifndef ZDV_PROCESS_PROCESS_STATE_H_
#define ZDV_PROCESS_PROCESS_STATE_H_

#include <cstdint>

// Where the target program stands. The launcher reports Running as RUNNING, Crashed as CRASHED,
// Frozen as FROZEN and every other state as STOPPED.
enum ProcessState : int32_t {
  NotStarted = 0,     // not started since construction or the last reset
  UnableToStart = 1,  // refused by the access check, starting, or a start that failed
  Running = 2,        // continued after its first stop and monitored
  Exited = 3,         // ended: normal exit, killed by a signal, or its wait failed
  Crashed = 4,        // stopped on a crash signal but SIGABRT, or died of one unseen
  Frozen = 5,         // stopped on SIGABRT, or died of it unseen
};

#endif  // ZDV_PROCESS_PROCESS_STATE_H_
