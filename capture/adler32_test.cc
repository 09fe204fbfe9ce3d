#include "capture/adler32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

// zlib's Adler-32 is the yardstick: every length up to a few steps, the lengths around a run's
// end, where both sums are reduced, unaligned starts, sums continued from any value, and runs
// of 0xFF, the bytes that bring the sums nearest to overflowing.
TEST(Adler32Test, AgreesWithZlibOnEveryLengthAlignmentAndStart) {
  std::mt19937 random(5);
  std::vector<uint8_t> noise(3 * 5552 + 64);
  for (uint8_t& b : noise) b = static_cast<uint8_t>(random());
  const std::vector<uint8_t> full(1 << 20, 0xFF);
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 100; ++n) lengths.push_back(n);
  for (size_t n : {5535, 5536, 5537, 5551, 5552, 5553, 11072, 11104, 3 * 5552}) {
    lengths.push_back(n);
  }
  const uint32_t starts[] = {1, 0, 0xFFF0FFF0, 65520u << 16 | 65520u, 0x12345678 % 65521};
  for (size_t n : lengths) {
    for (size_t offset : {0, 1, 31}) {
      for (uint32_t start : starts) {
        SCOPED_TRACE("length " + std::to_string(n) + " from offset " + std::to_string(offset) +
                     " continuing " + std::to_string(start));
        EXPECT_EQ(Adler32(start, noise.data() + offset, n),
                  adler32(start, noise.data() + offset, static_cast<uInt>(n)));
        EXPECT_EQ(Adler32(start, full.data() + offset, n),
                  adler32(start, full.data() + offset, static_cast<uInt>(n)));
      }
    }
  }
  EXPECT_EQ(Adler32(65520u << 16 | 65520u, full.data(), full.size()),
            adler32(65520u << 16 | 65520u, full.data(), static_cast<uInt>(full.size())));
}

}  // namespace
