#ifndef ZDV_PROCESS_KERNEL_STATE_H_
#define ZDV_PROCESS_KERNEL_STATE_H_

#include <sys/types.h>

#include <string>

// The scheduling state the kernel shows for a process, its letter and name as /proc/<pid>/status
// gives them: "S (sleeping)", "D (disk sleep)" (also a task frozen by the cgroup freezer),
// "t (tracing stop)". It tells a process that no signal can reach from one that ignores them.

// The value of the State line of a /proc/<pid>/status text, without the tab; empty when there
// is none.
std::string ParseStatusState(const std::string& text);

// pid's state as above, or "unknown" when its status cannot be read (it is gone).
std::string KernelStateOf(pid_t pid);

#endif  // ZDV_PROCESS_KERNEL_STATE_H_
