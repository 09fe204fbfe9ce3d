#ifndef ZDV_BENCH_PEER_COMMAND_H_
#define ZDV_BENCH_PEER_COMMAND_H_

#include <string>

// Whether a program of that name is on PATH (and executable).
bool OnPath(const std::string& program);

// Runs a shell command line with DISPLAY set to display, its output streams in files, and
// waits at most timeoutMs for it. True when it exited with status 0 in time; otherwise error
// says what happened (the command is killed when it took too long).
bool RunShell(const std::string& command, const std::string& display, int timeoutMs,
              std::string* error);

#endif  // ZDV_BENCH_PEER_COMMAND_H_
