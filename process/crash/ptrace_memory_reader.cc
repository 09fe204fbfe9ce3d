#include "process/crash/ptrace_memory_reader.h"

#include <sys/ptrace.h>

#include <cerrno>

bool PtraceMemoryReader::readWord(uint64_t address, uint64_t* word) {
  // -1 is a valid word, so only errno tells a failed peek.
  errno = 0;
  long value = ptrace(PTRACE_PEEKDATA, tid, reinterpret_cast<void*>(address), nullptr);
  if (errno != 0) {
    return false;
  }
  *word = static_cast<uint64_t>(value);
  return true;
}
