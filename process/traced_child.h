#ifndef ZDV_PROCESS_TRACED_CHILD_H_
#define ZDV_PROCESS_TRACED_CHILD_H_

// The child's side of starting a traced target, run between vfork and exec.
//
// Asks to be traced by its parent and executes path with argv (null-terminated, argv[0] ==
// path) in the inherited environment, without a search of PATH, with standard input, output
// and error as its only descriptors, in a session and process group of its own (without a
// controlling terminal). If either step fails it writes
// its message to standard error, a TracedChildFailure to failures (unless it is -1; a
// close-on-exec descriptor, so that a successful exec closes it with nothing written) and exits
// with status 42. Uses only async-signal-safe calls, so
// it may run in the child of a multi-threaded process, and writes no memory but its own stack
// and errno, so it may run in a child that shares its parent's memory.
[[noreturn]] void ExecTracedChild(const char* path, char* const* argv, int failures);

// What the child tells its parent of a failed start.
struct TracedChildFailure {
  int error;     // the errno
  bool tracing;  // the trace request failed, not the exec
};

#endif  // ZDV_PROCESS_TRACED_CHILD_H_
