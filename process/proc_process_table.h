#ifndef ZDV_PROCESS_PROC_PROCESS_TABLE_H_
#define ZDV_PROCESS_PROC_PROCESS_TABLE_H_

#include <sys/types.h>

#include <string>
#include <vector>

#include "process/process_table.h"

// The system's processes as /proc shows them: children from each thread's children list,
// or, on a kernel built without those lists, from the parent field of every process's stat.
//
// Thread safety: none needed; it keeps no state.
class ProcProcessTable : public ProcessTable {
 public:
  ProcProcessTable() = default;
  ProcProcessTable(const ProcProcessTable&) = delete;
  ProcProcessTable& operator=(const ProcProcessTable&) = delete;

  std::vector<pid_t> childrenOf(pid_t pid) override;
  bool hasEnded(pid_t pid) override;
  bool signal(pid_t pid, int signal) override;
  void collect(pid_t pid) override;

 private:
  std::vector<pid_t> childrenFromStats(pid_t pid);
};

// The state letter and the parent of a /proc/<pid>/stat text; false when it has none. The
// command name may hold spaces and parentheses, so the fields are read after its last ')'.
bool ParseProcStat(const std::string& text, char* state, pid_t* parent);

// The pids of a children list: decimal numbers, each followed by a space.
std::vector<pid_t> ParseChildrenList(const std::string& text);

#endif  // ZDV_PROCESS_PROC_PROCESS_TABLE_H_
