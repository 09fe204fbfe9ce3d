#ifndef ZDV_PROCESS_PROCESS_TREE_H_
#define ZDV_PROCESS_PROCESS_TREE_H_

#include <sys/types.h>

#include <set>
#include <unordered_set>
#include <utility>

#include "process/process_table.h"

// The processes below one process, looked up afresh on every sweep, so that what was born,
// moved to another group or session, or handed to the root as an orphan since the last sweep
// is found too. Ending them takes sweeps until one finds nothing alive.
//
// Thread safety: none; table must be usable from the calling thread.
class ProcessTree {
 public:
  // table is borrowed and must outlive this; root is this process, whose ended children a
  // sweep collects.
  ProcessTree(ProcessTable* table, pid_t root);
  ProcessTree(const ProcessTree&) = delete;
  ProcessTree& operator=(const ProcessTree&) = delete;

  // Sends signal to every live descendant of the root but spared that has not had it from an
  // earlier sweep, collects the root's ended children but spared, and returns how many live
  // descendants it found, not counting spared and those that may not be signalled. What lies
  // below spared is part of the tree. spared is -1 for none.
  int sweep(int signal, pid_t spared);

 private:
  ProcessTable* table;
  const pid_t root;
  // Each signal goes to a process once: a second SIGTERM makes some programs skip their
  // clean-up.
  std::set<std::pair<pid_t, int>> sent;
  std::unordered_set<pid_t> refused;  // signalling them failed for want of permission
};

#endif  // ZDV_PROCESS_PROCESS_TREE_H_
