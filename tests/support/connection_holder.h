#ifndef ZDV_TESTS_SUPPORT_CONNECTION_HOLDER_H_
#define ZDV_TESTS_SUPPORT_CONNECTION_HOLDER_H_

#include <sys/types.h>

// Whether pid, or a process below it, holds the far end of connected, this process's
// descriptor of a loopback TCP connection: whether pid is the launcher that made the
// connection a driver accepted. Read from /proc; true when /proc cannot tell (no
// /proc/net/tcp, another user's process), so that a system that does not tell changes nothing.
bool HoldsPeerOf(pid_t pid, int connected);

#endif  // ZDV_TESTS_SUPPORT_CONNECTION_HOLDER_H_
