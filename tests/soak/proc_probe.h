#ifndef ZDV_TESTS_SOAK_PROC_PROBE_H_
#define ZDV_TESTS_SOAK_PROC_PROBE_H_

#include <sys/types.h>

#include <string>
#include <vector>

// What a process holds, read from /proc: enough to tell whether a long run gave back what it
// took.
struct ProcessUsage {
  int descriptors = -1;         // entries of /proc/<pid>/fd
  int threads = -1;             // entries of /proc/<pid>/task
  std::vector<pid_t> children;  // live children, of any of its threads
  int zombies = 0;              // children that ended and were not collected
  long residentKb = -1;         // VmRSS
};

// False when the process is gone or its /proc entries cannot be read.
bool ReadProcessUsage(pid_t pid, ProcessUsage* usage);

// The pids of every process whose parent is parent, each with its state letter ('R', 'S',
// 'Z', ...), from /proc/*/stat.
std::vector<std::pair<pid_t, char>> ChildrenOf(pid_t parent);

// True while pid names a process that has not ended (a zombie counts as ended).
bool ProcessAlive(pid_t pid);

// Readable summary for failure messages.
std::string Describe(const ProcessUsage& usage);

#endif  // ZDV_TESTS_SOAK_PROC_PROBE_H_
