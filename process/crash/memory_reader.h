#ifndef ZDV_PROCESS_CRASH_MEMORY_READER_H_
#define ZDV_PROCESS_CRASH_MEMORY_READER_H_

#include <cstdint>

// Reads 8-byte words of a stopped target's memory for the crash log. Every implementation
// must count a word as readable exactly when PTRACE_PEEKDATA of it would succeed, since the
// crash log's text depends on where reading stops.
class MemoryReader {
 public:
  virtual ~MemoryReader() = default;

  // The word at address (any alignment) in *word, or false when it cannot be read.
  virtual bool readWord(uint64_t address, uint64_t* word) = 0;
};

#endif  // ZDV_PROCESS_CRASH_MEMORY_READER_H_
