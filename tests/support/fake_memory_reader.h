#ifndef ZDV_TESTS_SUPPORT_FAKE_MEMORY_READER_H_
#define ZDV_TESTS_SUPPORT_FAKE_MEMORY_READER_H_

#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "process/crash/memory_reader.h"

// Target memory for tests: a word is readable when all its 8 bytes lie in mapped bytes.
class FakeMemoryReader : public MemoryReader {
 public:
  // Maps count bytes at start, byte i holding fill + i (mod 256) until set.
  void map(uint64_t start, uint64_t count, uint8_t fill = 0) {
    for (uint64_t i = 0; i < count; ++i) {
      bytes[start + i] = static_cast<uint8_t>(fill + i);
    }
  }
  // REQUIRES: the 8 bytes at address are mapped.
  void setWord(uint64_t address, uint64_t word) {
    for (int i = 0; i < 8; ++i) {
      bytes[address + i] = static_cast<uint8_t>(word >> (8 * i));
    }
  }

  bool readWord(uint64_t address, uint64_t* word) override {
    uint64_t value = 0;
    for (int i = 0; i < 8; ++i) {
      auto found = bytes.find(address + i);
      if (found == bytes.end()) {
        return false;
      }
      value |= static_cast<uint64_t>(found->second) << (8 * i);
    }
    *word = value;
    return true;
  }

 private:
  std::map<uint64_t, uint8_t> bytes;
};

#endif  // ZDV_TESTS_SUPPORT_FAKE_MEMORY_READER_H_
