#ifndef ZDV_PROCESS_CRASH_HEX_ADDRESS_H_
#define ZDV_PROCESS_CRASH_HEX_ADDRESS_H_

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <string>

// "0x00007f0012345678": an address as the backtrace lines show it, sixteen lower-case digits.
inline std::string HexAddress(uint64_t address) {
  char text[24];
  snprintf(text, sizeof(text), "0x%016" PRIx64, address);
  return text;
}

#endif  // ZDV_PROCESS_CRASH_HEX_ADDRESS_H_
