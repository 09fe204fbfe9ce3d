#ifndef ZDV_PROCESS_CRASH_PTRACE_MEMORY_READER_H_
#define ZDV_PROCESS_CRASH_PTRACE_MEMORY_READER_H_

#include <sys/types.h>

#include <cstdint>

#include "process/crash/memory_reader.h"

// One PTRACE_PEEKDATA request per word.
// REQUIRES: used on the thread that traces tid, with tid stopped.
class PtraceMemoryReader : public MemoryReader {
 public:
  explicit PtraceMemoryReader(pid_t tid) : tid(tid) {}

  bool readWord(uint64_t address, uint64_t* word) override;

 private:
  pid_t tid;
};

#endif  // ZDV_PROCESS_CRASH_PTRACE_MEMORY_READER_H_
