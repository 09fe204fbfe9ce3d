/*
 * Checks the vectorised row filters against a plain byte-by-byte model that works in int. MakeRows
 * supplies row pairs from a seeded generator, Reference filters them through Predict, and each
 * implementation must give the same bytes. For the choice of filter, MagnitudeSum scores the
 * model's output and the test finds the winner by itself, then compares it with every build and
 * with the adaptive entry point. Each case runs twice, once with a row above and once with a null
 * prior.
 */
#include "capture/png_row_filter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "capture/png_row_filter_avx2.h"
#include "capture/png_row_filter_sse2.h"

namespace {

// The dispatching entry points and each build behind them that this processor can run.
struct Implementation {
  const char* name;
  void (*filter)(PngFilter, const uint8_t*, const uint8_t*, size_t, uint8_t*);
  PngFilter (*choose)(const uint8_t*, const uint8_t*, size_t);
};

// On a processor with AVX2 the dispatched functions run the AVX2 build, so SSE2 is listed by
// itself to be exercised there too.
std::vector<Implementation> Implementations() {
  std::vector<Implementation> all = {{"dispatched", &FilterPngRow, &ChoosePngFilter},
                                     {"SSE2", &FilterPngRowSse2, &ChoosePngFilterSse2}};
  // Calling the AVX2 build on a processor without it would stop the test with an illegal
  // instruction.
  if (__builtin_cpu_supports("avx2")) {
    all.push_back({"AVX2", &FilterPngRowAvx2, &ChoosePngFilterAvx2});
  }
  return all;
}

// The filters as the PNG format defines them, byte by byte.
int Predict(PngFilter filter, int a, int b, int c) {
  switch (filter) {
    case PngFilter::kNone:
      return 0;
    case PngFilter::kSub:
      return a;
    case PngFilter::kUp:
      return b;
    case PngFilter::kAverage:
      return (a + b) / 2;
    case PngFilter::kPaeth: {
      // Needs int: with a = b = 255 and c = 0, p is 510, pa and pb are 255 and pc is 510, so a
      // wins. In a byte pc would wrap to 254 and c would win.
      const int p = a + b - c;
      const int pa = std::abs(p - a);
      const int pb = std::abs(p - b);
      const int pc = std::abs(p - c);
      return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
    }
  }
  return 0;
}

std::vector<uint8_t> Reference(PngFilter filter, const std::vector<uint8_t>& row,
                               const uint8_t* prior) {
  std::vector<uint8_t> out(row.size() + 1);
  out[0] = static_cast<uint8_t>(filter);
  for (size_t i = 0; i < row.size(); ++i) {
    // The first pixel has no left neighbour, so a and c are 0 for its three bytes.
    const int a = i < 3 ? 0 : row[i - 3];
    const int b = prior == nullptr ? 0 : prior[i];
    const int c = i < 3 || prior == nullptr ? 0 : prior[i - 3];
    // The cast wraps modulo 256: a byte of 5 predicted as 10 is stored as 251.
    out[i + 1] = static_cast<uint8_t>(row[i] - Predict(filter, a, b, c));
  }
  return out;
}

uint64_t MagnitudeSum(const std::vector<uint8_t>& filtered) {
  uint64_t sum = 0;
  // Starts at 1 because the filter byte is not part of the sum. A stored 251 reads as -5 and
  // counts 5; -128 counts 128, as abs works on int.
  for (size_t i = 1; i < filtered.size(); ++i) sum += std::abs(static_cast<int8_t>(filtered[i]));
  return sum;
}

// In ascending order of type, which the tie rule in the second test relies on.
const PngFilter kFilters[] = {PngFilter::kNone, PngFilter::kSub, PngFilter::kUp,
                              PngFilter::kAverage, PngFilter::kPaeth};

// Rows of every length around the vector width, of bytes that are random, of only the extreme
// values (where Paeth's distances overflow a byte), and smooth.
struct Rows {
  std::vector<uint8_t> row;
  std::vector<uint8_t> prior;
};

Rows MakeRows(size_t length, int kind, std::mt19937* random) {
  Rows rows{std::vector<uint8_t>(length), std::vector<uint8_t>(length)};
  for (size_t i = 0; i < length; ++i) {
    switch (kind) {
      case 0:
        rows.row[i] = static_cast<uint8_t>((*random)());
        rows.prior[i] = static_cast<uint8_t>((*random)());
        break;
      case 1:
        rows.row[i] = (*random)() % 2 ? 255 : 0;
        rows.prior[i] = (*random)() % 3 == 0 ? 255 : (*random)() % 2 ? 1 : 0;
        break;
      // Kinds from 2 up: the row climbs by about 2 a byte, wrapping at 256, and kind sets how far
      // the row above is offset from it.
      default:
        rows.row[i] = static_cast<uint8_t>(i * 2 + (*random)() % 3);
        rows.prior[i] = static_cast<uint8_t>(i * 2 + kind);
        break;
    }
  }
  return rows;
}

// Lengths around one and two vectors of either width behind the first pixel.
const size_t kLengths[] = {1,  2,  3,  4,  15, 18, 19,  20,
                           34, 35, 36, 66, 67, 68, 100, size_t{3} * 641};

TEST(PngRowFilterTest, EveryFilterMatchesItsDefinition) {
  std::mt19937 random(5);
  for (size_t length : kLengths) {
    for (int kind = 0; kind < 4; ++kind) {
      const Rows rows = MakeRows(length, kind, &random);
      for (bool top : {false, true}) {
        const uint8_t* prior = top ? nullptr : rows.prior.data();
        for (PngFilter filter : kFilters) {
          for (const Implementation& implementation : Implementations()) {
            SCOPED_TRACE(std::string(implementation.name) + ", length " + std::to_string(length) +
                         ", kind " + std::to_string(kind) + (top ? ", top row" : "") + ", filter " +
                         std::to_string(static_cast<int>(filter)));
            std::vector<uint8_t> out(length + 1);
            implementation.filter(filter, rows.row.data(), prior, length, out.data());
            EXPECT_TRUE(out == Reference(filter, rows.row, prior));
          }
        }
      }
    }
  }
}

TEST(PngRowFilterTest, TheChosenFilterHasTheSmallestSum) {
  std::mt19937 random(9);
  for (size_t length : kLengths) {
    for (int kind = 0; kind < 6; ++kind) {
      const Rows rows = MakeRows(length, kind, &random);
      for (bool top : {false, true}) {
        SCOPED_TRACE("length " + std::to_string(length) + ", kind " + std::to_string(kind) +
                     (top ? ", top row" : ""));
        const uint8_t* prior = top ? nullptr : rows.prior.data();
        // The first of the smallest; on the top row only NONE and SUB are candidates.
        PngFilter expected = PngFilter::kNone;
        uint64_t best = MagnitudeSum(Reference(PngFilter::kNone, rows.row, prior));
        for (PngFilter filter : kFilters) {
          // AVERAGE must stay out here, as it can beat both candidates: pixels of 10,10,10 and
          // 5,5,5 sum to 45 under NONE and SUB but to 30 under AVERAGE.
          if (top && filter != PngFilter::kSub) continue;
          const uint64_t sum = MagnitudeSum(Reference(filter, rows.row, prior));
          // Strictly less, so the lower type keeps a tie. Rows of up to 3 bytes always have one:
          // SUB equals NONE there, and PAETH equals UP.
          if (sum < best) {
            best = sum;
            expected = filter;
          }
        }
        for (const Implementation& implementation : Implementations()) {
          SCOPED_TRACE(implementation.name);
          EXPECT_EQ(implementation.choose(rows.row.data(), prior, length), expected);
        }
        std::vector<uint8_t> out(length + 1);
        FilterPngRowAdaptively(rows.row.data(), prior, length, out.data());
        // Includes the filter byte, so this also shows which filter was applied.
        EXPECT_TRUE(out == Reference(expected, rows.row, prior));
      }
    }
  }
}

}  // namespace
