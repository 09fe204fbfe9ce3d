#ifndef ZDV_PROCESS_CRASH_KEPT_FRAMES_H_
#define ZDV_PROCESS_CRASH_KEPT_FRAMES_H_

#include <cstddef>
#include <deque>
#include <vector>

#include "process/crash/backtrace_report.h"

// The frames of one thread's walk as a report shows them: a run of the same frame (a
// recursion's) is one entry, and of more entries than the bound the first and the last are
// kept, so that a deep stack shows both where it crashed and where it began.
//
// Thread safety: one thread uses it.
class KeptFrames {
 public:
  // Keeps at most maxEntries entries: the first half of them, rounded up, and the rest last.
  explicit KeptFrames(size_t maxEntries);

  // frame comes after every frame added so far.
  void add(const BacktraceFrame& frame);

  // The frames added, counting each of a run.
  size_t depth() const { return count; }

  // The entries kept, in order; the first one after a cut says how many frames it left out.
  std::vector<BacktraceFrame> take();

 private:
  const size_t headLimit;
  const size_t tailLimit;
  std::vector<BacktraceFrame> head;
  std::deque<BacktraceFrame> tail;
  size_t count = 0;
  size_t dropped = 0;  // frames of the entries that left the tail
};

#endif  // ZDV_PROCESS_CRASH_KEPT_FRAMES_H_
