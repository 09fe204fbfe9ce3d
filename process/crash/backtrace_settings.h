#ifndef ZDV_PROCESS_CRASH_BACKTRACE_SETTINGS_H_
#define ZDV_PROCESS_CRASH_BACKTRACE_SETTINGS_H_

#include <cstddef>
#include <string>

// Where and how far the backtraces of crash reports (-backtrace) look.
struct BacktraceSettings {
  // Searched for separate debug files by build-id (<dir>/.build-id/xx/yyyy.debug) and by name.
  std::string debugDirectory = "/usr/lib/debug";
  // A target with hundreds of threads or runaway recursion still gives a report of bounded
  // size and time. Threads with the same stack are shown as one, so the limit of threads
  // shown counts different stacks; a thread shows its first and last frames, a run of the
  // same frame as one.
  size_t maxThreads = 64;
  size_t maxFrames = 64;
  // Read and walked, to find the stacks that are the same and a deep stack's outermost
  // frames: a recursion that filled an 8 MiB stack is some 100000 frames deep.
  size_t maxThreadsWalked = 1024;
  size_t maxFramesWalked = 262144;
  size_t maxModules = 256;
};

#endif  // ZDV_PROCESS_CRASH_BACKTRACE_SETTINGS_H_
