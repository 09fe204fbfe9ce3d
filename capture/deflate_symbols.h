#ifndef ZDV_CAPTURE_DEFLATE_SYMBOLS_H_
#define ZDV_CAPTURE_DEFLATE_SYMBOLS_H_

#include <cstdint>
#include <cstring>

#include "capture/deflate_codes.h"

// The literals and matches of one deflate block as they are found, with the frequency of each
// code, which the block's Huffman codes are built from. Over 64 KiB: kept off the stack.
struct DeflateSymbols {
  // Symbols a block gathers at most: small enough for a block to follow a band from text to
  // margin, large enough to spread its header over many.
  static constexpr uint32_t kCapacity = 16384;

  // A literal is its byte; a match is its length << 16 | its distance - 1.
  uint32_t symbols[kCapacity];
  uint32_t count = 0;
  uint32_t litLenFreq[kDeflateLitLenCodes];
  uint32_t distFreq[kDeflateDistCodes];

  void clear() {
    count = 0;
    std::memset(litLenFreq, 0, sizeof(litLenFreq));
    std::memset(distFreq, 0, sizeof(distFreq));
  }
  // Both return whether the block is now full. REQUIRES: not full.
  bool addLiteral(uint8_t byte) {
    symbols[count++] = byte;
    ++litLenFreq[byte];
    return count == kCapacity;
  }
  // REQUIRES: kDeflateMinMatch <= length <= kDeflateMaxMatch, 1 <= distance <= kDeflateWindow.
  bool addMatch(uint32_t length, uint32_t distance) {
    symbols[count++] = length << 16 | (distance - 1);
    ++litLenFreq[257 + DeflateLengthCode(length)];
    ++distFreq[DeflateDistCode(distance - 1)];
    return count == kCapacity;
  }
};

#endif  // ZDV_CAPTURE_DEFLATE_SYMBOLS_H_
