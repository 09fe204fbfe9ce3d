#ifndef ZDV_PROCESS_CRASH_PROC_MEM_READER_H_
#define ZDV_PROCESS_CRASH_PROC_MEM_READER_H_

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <unordered_map>

#include "process/crash/memory_reader.h"
#include "process/crash/ptrace_memory_reader.h"

// Reads the target's memory a 4 KiB page at a time from /proc/<tid>/mem and keeps the pages,
// so a crash log costs one system call per page instead of one per word. The tracer may read
// that file and, like PTRACE_PEEKDATA, it reaches private pages mapped without access rights.
// Wherever a page cannot be read whole (or the file cannot be opened), words are peeked one by
// one, so readWord answers exactly as PtraceMemoryReader does.
// REQUIRES: used on the thread that traces tid, with tid stopped; the target's memory does not
// change while the reader lives.
class ProcMemReader : public MemoryReader {
 public:
  explicit ProcMemReader(pid_t tid);
  ~ProcMemReader() override;
  ProcMemReader(const ProcMemReader&) = delete;
  ProcMemReader& operator=(const ProcMemReader&) = delete;

  bool readWord(uint64_t address, uint64_t* word) override;
  // The errno of opening the memory file, 0 when it opened.
  int openError() const { return error; }

  static constexpr uint64_t kPageSize = 4096;

 private:
  // The page's bytes, or null when the page must be peeked word by word.
  const uint8_t* page(uint64_t pageAddress);

  int fd;
  int error = 0;
  PtraceMemoryReader peeker;
  std::unordered_map<uint64_t, std::unique_ptr<uint8_t[]>> pages;
};

#endif  // ZDV_PROCESS_CRASH_PROC_MEM_READER_H_
