#ifndef ZDV_PROCESS_BROKEN_PIPE_SIGNAL_H_
#define ZDV_PROCESS_BROKEN_PIPE_SIGNAL_H_

// The launcher must outlive a console, log reader or X server that has gone away, so it
// ignores SIGPIPE (its sockets send with MSG_NOSIGNAL besides). An ignored signal stays ignored
// across exec, so the target is given back the disposition the launcher was started with.

// Ignores SIGPIPE for the whole process and remembers the disposition it replaces.
// REQUIRES: called once, before any thread or target exists.
void IgnoreBrokenPipeSignal();

// Puts back the remembered disposition (nothing when IgnoreBrokenPipeSignal was never called).
// Async-signal-safe: meant for the child between vfork and exec.
void RestoreBrokenPipeSignal();

#endif  // ZDV_PROCESS_BROKEN_PIPE_SIGNAL_H_
