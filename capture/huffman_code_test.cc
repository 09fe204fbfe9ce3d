#include "capture/huffman_code.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

struct Case {
  const char* name;
  std::vector<uint32_t> freq;
  int limit;
};

std::vector<uint32_t> Fibonacci(int n) {
  std::vector<uint32_t> freq = {1, 1};
  while (static_cast<int>(freq.size()) < n) freq.push_back(freq.end()[-1] + freq.end()[-2]);
  return freq;
}

// The code is complete (Kraft's sum is exactly one, as deflate's decoders insist), no code is
// longer than the limit, and a more frequent symbol never has the longer code.
TEST(HuffmanCodeTest, LengthsFormACompleteCodeWithinTheLimit) {
  std::vector<uint32_t> one(30, 0);
  one[7] = 1000;
  std::vector<uint32_t> flat(286, 5);
  std::vector<uint32_t> literalsAndEnd(286, 0);
  for (int s = 0; s < 256; s += 3) literalsAndEnd[s] = 1 + s % 17;
  literalsAndEnd[256] = 1;
  const Case cases[] = {
      {"one symbol used", one, 15},
      {"two symbols", {0, 9, 0, 1}, 15},
      {"every symbol alike", flat, 15},
      {"literals and an end of block", literalsAndEnd, 15},
      // Frequencies whose optimal code is 29 bits deep: folded under 15.
      {"Fibonacci beyond the limit", Fibonacci(30), 15},
      // The code length alphabet, limited to 7 bits.
      {"code length codes beyond the limit", Fibonacci(19), 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int n = static_cast<int>(c.freq.size());
    std::vector<uint8_t> lengths(n, 99);
    HuffmanCodeLengths(c.freq.data(), n, c.limit, lengths.data());
    uint64_t kraft = 0;  // in units of 2^-limit
    int coded = 0;
    for (int s = 0; s < n; ++s) {
      SCOPED_TRACE("symbol " + std::to_string(s));
      ASSERT_LE(lengths[s], c.limit);
      if (c.freq[s] != 0) {
        EXPECT_GT(lengths[s], 0);
      }
      if (lengths[s] == 0) continue;
      ++coded;
      kraft += uint64_t{1} << (c.limit - lengths[s]);
      for (int t = 0; t < n; ++t) {
        if (c.freq[t] > c.freq[s] && lengths[t] != 0) {
          EXPECT_LE(lengths[t], lengths[s]);
        }
      }
    }
    EXPECT_GE(coded, 2);
    EXPECT_EQ(kraft, uint64_t{1} << c.limit);
  }
}

// Canonical codes: shorter codes first, equal lengths in symbol order, sent bit-reversed.
TEST(HuffmanCodeTest, CanonicalCodesFollowTheFormatsExample) {
  // RFC 1951's worked example: lengths (3, 3, 3, 3, 3, 2, 4, 4) give
  // 010, 011, 100, 101, 110, 00, 1110, 1111.
  const uint8_t lengths[8] = {3, 3, 3, 3, 3, 2, 4, 4};
  const uint16_t expected[8] = {0b010, 0b110, 0b001, 0b101, 0b011, 0b00, 0b0111, 0b1111};
  uint16_t codes[8] = {};
  CanonicalHuffmanCodes(lengths, 8, codes);
  for (int s = 0; s < 8; ++s) EXPECT_EQ(codes[s], expected[s]) << "symbol " << s;
}

}  // namespace
