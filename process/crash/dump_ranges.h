#ifndef ZDV_PROCESS_CRASH_DUMP_RANGES_H_
#define ZDV_PROCESS_CRASH_DUMP_RANGES_H_

#include <vector>

#include "process/crash/address_range.h"

// The memory blocks a crash log dumps: sorted by start, no two overlapping or touching.
class DumpRanges {
 public:
  // Unites range with the list: every range it overlaps or touches merges with it.
  void add(AddressRange range);

  const std::vector<AddressRange>& ranges() const { return list; }

 private:
  std::vector<AddressRange> list;
};

#endif  // ZDV_PROCESS_CRASH_DUMP_RANGES_H_
