#ifndef ZDV_PROCESS_CRASH_ADDRESS_RANGE_H_
#define ZDV_PROCESS_CRASH_ADDRESS_RANGE_H_

#include <cstdint>

// The addresses [start, end) of the target.
struct AddressRange {
  uint64_t start;
  uint64_t end;

  bool contains(uint64_t address) const { return start <= address && address < end; }
  bool operator==(const AddressRange& other) const {
    return start == other.start && end == other.end;
  }
};

#endif  // ZDV_PROCESS_CRASH_ADDRESS_RANGE_H_
