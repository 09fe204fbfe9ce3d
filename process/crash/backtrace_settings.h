#ifndef ZDV_PROCESS_CRASH_BACKTRACE_SETTINGS_H_
#define ZDV_PROCESS_CRASH_BACKTRACE_SETTINGS_H_

#include <cstddef>
#include <string>

// Where and how far the backtraces of crash reports (-backtrace) look.
struct BacktraceSettings {
  // Searched for separate debug files by build-id (<dir>/.build-id/xx/yyyy.debug) and by name.
  std::string debugDirectory = "/usr/lib/debug";
  // A target with hundreds of threads or runaway recursion still gives a report of bounded
  // size and time.
  size_t maxThreads = 64;
  size_t maxFrames = 64;
  size_t maxModules = 256;
};

#endif  // ZDV_PROCESS_CRASH_BACKTRACE_SETTINGS_H_
