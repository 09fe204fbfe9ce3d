#include "process/crash/fold_threads.h"

#include <utility>

namespace {

bool SameStack(const ThreadBacktrace& a, const ThreadBacktrace& b) {
  if (!a.stopped || !b.stopped || a.depth != b.depth || a.endNote != b.endNote ||
      a.frames.size() != b.frames.size()) {
    return false;
  }
  for (size_t i = 0; i < a.frames.size(); ++i) {
    const BacktraceFrame& x = a.frames[i];
    const BacktraceFrame& y = b.frames[i];
    if (!SameFrame(x, y) || x.repeats != y.repeats || x.notShownBefore != y.notShownBefore) {
      return false;
    }
  }
  return true;
}

}  // namespace

void FoldThreads(size_t limit, std::vector<ThreadBacktrace>* threads, size_t* notShown) {
  std::vector<ThreadBacktrace> kept;
  for (ThreadBacktrace& thread : *threads) {
    bool folded = false;
    for (ThreadBacktrace& shown : kept) {
      if (SameStack(shown, thread)) {
        ++shown.sameStack;
        folded = true;
        break;
      }
    }
    if (folded) continue;
    if (kept.size() < limit) {
      kept.push_back(std::move(thread));
    } else {
      ++*notShown;
    }
  }
  *threads = std::move(kept);
}
