#include "process/crash/dump_ranges.h"

#include <algorithm>

void DumpRanges::add(AddressRange range) {
  // The first range that ends at or after the new start is the first that can merge.
  auto first = std::lower_bound(
      list.begin(), list.end(), range.start,
      [](const AddressRange& existing, uint64_t start) { return existing.end < start; });
  auto last = first;
  while (last != list.end() && last->start <= range.end) {
    range.start = std::min(range.start, last->start);
    range.end = std::max(range.end, last->end);
    ++last;
  }
  first = list.erase(first, last);
  list.insert(first, range);
}
