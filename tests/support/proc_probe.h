#ifndef ZDV_TESTS_SUPPORT_PROC_PROBE_H_
#define ZDV_TESTS_SUPPORT_PROC_PROBE_H_

#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

// What /proc says about a process, for tests and benchmarks.
//
// The one rule for zombies: a zombie has ended. It is not alive, though it stays listed (as a
// zombie) until its parent collects it; a test that checks the collection asks for kGone.

enum class Liveness {
  kAlive,   // running, sleeping, stopped or traced
  kZombie,  // ended, not yet collected by its parent
  kGone,    // no such process
};
Liveness LivenessOf(pid_t pid);

// LivenessOf(pid) == Liveness::kAlive.
bool ProcessAlive(pid_t pid);

// True once pid has ended (by ProcessAlive's rule), waiting at most timeoutMs.
bool EndsWithin(pid_t pid, int timeoutMs);

// The pids of every process whose parent is parent (a child of any of its threads), each
// with its state letter ('R', 'S', 'Z', ...).
std::vector<std::pair<pid_t, char>> ChildrenOf(pid_t parent);

// The children of parent that have not ended.
std::vector<pid_t> LiveChildren(pid_t parent);
// The first of them; -1 when there is none. The launcher's target is a child of its monitor
// thread.
pid_t LiveChild(pid_t parent);

// What a process holds: enough to tell whether a run gave back what it took.
struct ProcessUsage {
  int descriptors = -1;         // entries of /proc/<pid>/fd
  int threads = -1;             // entries of /proc/<pid>/task
  std::vector<pid_t> children;  // live children
  int zombies = 0;              // children that ended and were not collected
  long residentKb = -1;         // VmRSS
};
// False when the process is gone or its /proc entries cannot be read.
bool ReadProcessUsage(pid_t pid, ProcessUsage* usage);
// The usage of pid once the threads it has joined are gone from /proc as well: a joined thread
// stays listed a moment after the join returned. Reads again (for at most a second) while
// more threads than before's are listed; a thread that stays is still reported.
ProcessUsage SettledUsage(pid_t pid, const ProcessUsage& before);
// Readable summary for failure messages.
std::string Describe(const ProcessUsage& usage);

// A size field of /proc/<pid>/status such as "VmHWM" or "VmRSS", in bytes; -1 when missing.
long long StatusBytes(pid_t pid, const std::string& field);

// The resident bytes of pid's mappings of System V shared memory segments, such as an X
// server's MIT-SHM image (/proc/<pid>/smaps); -1 when it cannot be read.
long long SysvSegmentsResidentBytes(pid_t pid);
// The resident bytes of the System V shared memory segments creator made, whoever maps them
// (the rss column of /proc/sysvipc/shm): what the machine holds of them; -1 when unreadable.
long long SysvSegmentsCreatedResidentBytes(pid_t creator);

// Whether pid has a handler for signal installed or ignores it (SigCgt, SigIgn), as a target
// does once its start-up has set its signals up.
bool HandlesSignal(pid_t pid, int signal);

// A signal-set field of /proc/<pid>/status ("SigBlk", "SigIgn", "SigCgt": of its main thread
// for SigBlk) as a bit mask, signal n at bit n - 1; nullopt when it cannot be read.
std::optional<unsigned long long> SignalSetOf(pid_t pid, const std::string& field);

// Whether a thread of pid sleeps waiting for room in a socket's send buffer: it is blocked
// writing to a peer that does not read.
bool BlockedSending(pid_t pid);

// Whether a thread of pid sleeps waiting for room in a pipe: it is blocked writing to a pipe
// that nobody reads.
bool BlockedWritingToPipe(pid_t pid);

// Whether thread tid of pid (the main thread when tid is pid) sleeps in poll, as Xlib does
// while it waits for the X server's reply.
bool SleepsInPoll(pid_t pid, pid_t tid);

#endif  // ZDV_TESTS_SUPPORT_PROC_PROBE_H_
