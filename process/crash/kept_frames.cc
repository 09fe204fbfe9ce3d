/*
 * Merges runs of equal frames into counted entries and bounds their number by filling a fixed head
 * first, then a sliding tail that drops its oldest entry when it overflows.
 */
#include "process/crash/kept_frames.h"

#include <utility>

KeptFrames::KeptFrames(size_t maxEntries)
    : headLimit(maxEntries - maxEntries / 2), tailLimit(maxEntries / 2) {}

void KeptFrames::add(const BacktraceFrame& frame) {
  ++count;
  // The entry before frame, unless a cut lies between them.
  BacktraceFrame* last = nullptr;
  if (!tail.empty()) {
    last = &tail.back();
  } else if (!head.empty() && dropped == 0) {
    last = &head.back();
  }
  if (last != nullptr && SameFrame(*last, frame)) {
    ++last->repeats;
    return;
  }
  BacktraceFrame entry = frame;
  entry.repeats = 1;
  entry.notShownBefore = 0;
  if (head.size() < headLimit) {
    head.push_back(std::move(entry));
    return;
  }
  tail.push_back(std::move(entry));
  if (tail.size() > tailLimit) {
    // Adds the whole run, since dropped counts frames, not entries. With a bound of 5, six
    // distinct frames leave three in head, two in tail and dropped at 1.
    dropped += tail.front().repeats;
    tail.pop_front();
  }
}

std::vector<BacktraceFrame> KeptFrames::take() {
  if (!tail.empty()) tail.front().notShownBefore = dropped;
  std::vector<BacktraceFrame> entries = std::move(head);
  for (BacktraceFrame& entry : tail) entries.push_back(std::move(entry));
  head.clear();
  tail.clear();
  count = 0;
  dropped = 0;
  return entries;
}
