#ifndef ZDV_PROCESS_CRASH_BACKTRACE_WRITER_H_
#define ZDV_PROCESS_CRASH_BACKTRACE_WRITER_H_

#include <cstddef>
#include <string>
#include <vector>

#include "process/crash/crash_snapshot.h"
#include "process/crash/memory_reader.h"

// Writes the backtrace lines of crash reports. The launcher reaches the backtrace code through
// this interface alone, in a module it loads for -backtrace (backtrace_module.h), so that the
// unwinding library is loaded only when backtraces are asked for.
//
// Thread safety: immutable once made; write may be called from any thread.
class BacktraceWriter {
 public:
  virtual ~BacktraceWriter() = default;

  // The most threads a backtrace reads: a snapshot for it reads no more.
  virtual size_t maxThreads() const = 0;

  // The backtrace lines of snapshot (WriteBacktrace's), read with its threads; stacks are read
  // through memory. Never fails: what could not be found out is said in the lines.
  virtual std::vector<std::string> write(const CrashSnapshot& snapshot,
                                         MemoryReader* memory) const = 0;
};

#endif  // ZDV_PROCESS_CRASH_BACKTRACE_WRITER_H_
