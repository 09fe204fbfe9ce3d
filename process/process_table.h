#ifndef ZDV_PROCESS_PROCESS_TABLE_H_
#define ZDV_PROCESS_PROCESS_TABLE_H_

#include <sys/types.h>

#include <vector>

// What a ProcessTree asks of the system's processes: a seam, so that the tree's rules are
// tested on made-up processes. Every answer is a snapshot that may be stale the moment after.
class ProcessTable {
 public:
  virtual ~ProcessTable() = default;

  // The children of pid (of any of its threads), ended ones included; empty when it is gone.
  virtual std::vector<pid_t> childrenOf(pid_t pid) = 0;
  // True when pid has ended (a zombie waiting to be collected) or is gone.
  virtual bool hasEnded(pid_t pid) = 0;
  // False when pid may not be signalled by this process; true when it was, or is gone.
  virtual bool signal(pid_t pid, int signal) = 0;
  // Collects pid, an ended child of this process.
  virtual void collect(pid_t pid) = 0;
};

#endif  // ZDV_PROCESS_PROCESS_TABLE_H_
