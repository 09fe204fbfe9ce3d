#ifndef ZDV_PROCESS_CRASH_CORE_SEGMENTS_H_
#define ZDV_PROCESS_CRASH_CORE_SEGMENTS_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// One mapping of a target as its core file holds it: a loadable segment of its size, of which
// the first dumpBytes are written.
struct CoreSegment {
  uint64_t start = 0;
  uint64_t end = 0;
  bool readable = false;
  bool writable = false;
  bool executable = false;
  uint64_t dumpBytes = 0;  // 0, one page or end - start
};

// The segments of the text of a smaps file, keeping the memory that the kernel's default
// coredump_filter (0x33) keeps: private memory that was written, shared memory of no file that
// is still linked, private huge pages, the vdso, and the first page of a file mapped from its
// start when that page holds an ELF header (startsWithElf is asked for those). Mappings marked
// not to be dumped and I/O mappings have no bytes.
std::vector<CoreSegment> PlanCoreSegments(const std::string& smaps,
                                          const std::function<bool(uint64_t)>& startsWithElf);

#endif  // ZDV_PROCESS_CRASH_CORE_SEGMENTS_H_
