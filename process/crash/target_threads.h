#ifndef ZDV_PROCESS_CRASH_TARGET_THREADS_H_
#define ZDV_PROCESS_CRASH_TARGET_THREADS_H_

#include <sys/types.h>

#include <string>
#include <vector>

// The threads of a target as /proc shows them.

// The ids of pid's threads in ascending order; empty when /proc/<pid>/task cannot be read.
std::vector<pid_t> ListThreads(pid_t pid);

// The name of thread tid of pid (/proc/<pid>/task/<tid>/comm, without its line feed); empty
// when it cannot be read.
std::string ThreadName(pid_t pid, pid_t tid);

// Stops the threads tids of pid (traced by the calling thread and running) with SIGSTOP and
// waits for their stops, for at most timeoutMs in all. Returns, for each of them, whether it is
// stopped now; a thread that ended or did not stop in time is not. The stops are collected here,
// so the threads stay stopped until the tracer continues or kills them.
// REQUIRES: called on the thread that traces pid.
std::vector<bool> StopThreads(pid_t pid, const std::vector<pid_t>& tids, int timeoutMs);

#endif  // ZDV_PROCESS_CRASH_TARGET_THREADS_H_
