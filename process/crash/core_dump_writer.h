#ifndef ZDV_PROCESS_CRASH_CORE_DUMP_WRITER_H_
#define ZDV_PROCESS_CRASH_CORE_DUMP_WRITER_H_

#include <string>

#include "process/crash/crash_snapshot.h"

// What writing a core file came to: the report's line naming the file and its size, or why
// there is none.
struct CoreDumpOutcome {
  bool written = false;
  std::string line;
};

// Writes the core files of crash reports. The launcher reaches the core code through this
// interface alone, in a module it loads for -coredump (core_dump_module.h), so that the ELF
// library is loaded only when cores are asked for.
//
// Thread safety: immutable once made; write may be called from any thread that traces a target,
// for that target.
class CoreDumpWriter {
 public:
  virtual ~CoreDumpWriter() = default;

  // Writes the core of the target of snapshot, whose threads not stopped yet are stopped for it
  // and left stopped (the caller kills the target). Never fails: a core that could not be
  // written is said in the outcome's line.
  // REQUIRES: called on the thread that traces the target, with its crashed thread stopped.
  virtual CoreDumpOutcome write(const CrashSnapshot& snapshot) const = 0;
};

#endif  // ZDV_PROCESS_CRASH_CORE_DUMP_WRITER_H_
