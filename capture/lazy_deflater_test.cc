#include "capture/lazy_deflater.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "capture/deflate_codes.h"
#include "capture/deflate_symbols.h"
#include "capture/lazy_deflate_tables.h"
#include "capture/lazy_deflater_avx2.h"
#include "capture/lazy_deflater_sse2.h"
#include "tests/support/screen_scenes.h"

namespace {

// The chain candidates the encoder gives its lazy bands, the more of them where bands repeat most.
constexpr int kCandidates[] = {1, 4, 8};

std::vector<uint8_t> Deflate(LazyDeflater* deflater, const std::vector<uint8_t>& in,
                             uint32_t stride, bool last, int candidates = 8) {
  std::vector<uint8_t> out(LazyDeflater::RoomFor(in.size()));
  uint64_t written = 0;
  EXPECT_TRUE(
      deflater->deflate(in.data(), in.size(), stride, candidates, last, out.data(), &written));
  EXPECT_LE(written, out.size());
  out.resize(written);
  return out;
}

// Inflates raw deflate data with zlib, which checks every code and distance; false when zlib
// refuses it, or when it does not end as asked: the stream's end, or a sync flush's empty
// stored block with nothing behind it.
bool Inflate(const std::vector<uint8_t>& deflated, bool last, std::vector<uint8_t>* out) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return false;
  std::vector<uint8_t> buffer(1 << 16);
  out->clear();
  z.next_in = const_cast<uint8_t*>(deflated.data());
  z.avail_in = static_cast<uInt>(deflated.size());
  int result = Z_OK;
  while (result == Z_OK) {
    z.next_out = buffer.data();
    z.avail_out = static_cast<uInt>(buffer.size());
    result = inflate(&z, Z_SYNC_FLUSH);
    out->insert(out->end(), buffer.data(), buffer.data() + (buffer.size() - z.avail_out));
    if (result == Z_OK && z.avail_in == 0 && z.avail_out != 0) break;
  }
  inflateEnd(&z);
  if (last) return result == Z_STREAM_END && z.avail_in == 0;
  static const uint8_t kFlushEnd[4] = {0x00, 0x00, 0xFF, 0xFF};
  return result == Z_OK && z.avail_in == 0 && deflated.size() >= 5 &&
         std::memcmp(deflated.data() + deflated.size() - 4, kFlushEnd, 4) == 0;
}

std::vector<uint8_t> RandomBytes(size_t size, uint32_t seed, uint32_t alphabet = 256) {
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(size);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random() % alphabet);
  return bytes;
}

// A random piece, then the same piece again distance bytes on: the one match that pays spans
// exactly that distance.
std::vector<uint8_t> RepeatedAt(uint32_t distance, uint32_t piece) {
  std::vector<uint8_t> bytes = RandomBytes(distance, distance);
  bytes.insert(bytes.end(), bytes.begin(), bytes.begin() + piece);
  return bytes;
}

struct Case {
  const char* name;
  std::vector<uint8_t> bytes;
  uint32_t stride;
};

std::vector<Case> EdgeCases() {
  std::vector<Case> cases = {
      {"empty", {}, 4},
      {"one byte", {0x5A}, 4},
      {"four bytes, the shortest match's", {1, 2, 3, 4}, 4},
      {"a run much longer than the longest match", std::vector<uint8_t>(100000, 7), 4},
      {"a run of exactly the longest match and one", std::vector<uint8_t>(259, 9), 4},
      {"a repeat at the window's last distance", RepeatedAt(kDeflateWindow, 300), 100},
      {"a repeat one byte beyond the window", RepeatedAt(kDeflateWindow + 1, 300), 100},
      {"a repeat at the row stride", RepeatedAt(5761, 5761), 5761},
      {"a stride wider than the window", RepeatedAt(40000, 2000), 40000},
      {"noise, stored where codes are bigger", RandomBytes(300000, 1), 5761},
      {"few byte values, coded in many blocks", RandomBytes(300000, 2, 4), 5761},
  };
  // Noise between repeats: coded and stored blocks take turns.
  std::vector<uint8_t> mixed;
  for (int i = 0; i < 6; ++i) {
    const std::vector<uint8_t> noise = RandomBytes(70000, 10 + i);
    mixed.insert(mixed.end(), noise.begin(), noise.end());
    mixed.insert(mixed.end(), 70000, static_cast<uint8_t>(i));
  }
  cases.push_back({"noise and runs by turns", mixed, 5761});
  return cases;
}

TEST(LazyDeflaterTest, EdgeInputsInflateToThemselvesEndedAsAsked) {
  LazyDeflater deflater;
  for (const Case& c : EdgeCases()) {
    SCOPED_TRACE(c.name);
    for (int candidates : kCandidates) {
      for (bool last : {false, true}) {
        SCOPED_TRACE(std::string(last ? "last, " : "flushed, ") + std::to_string(candidates) +
                     " candidates");
        const std::vector<uint8_t> deflated =
            Deflate(&deflater, c.bytes, c.stride, last, candidates);
        std::vector<uint8_t> inflated;
        EXPECT_TRUE(Inflate(deflated, last, &inflated));
        EXPECT_TRUE(inflated == c.bytes);
      }
    }
  }
}

// Stored blocks bound what noise costs: a stored header of 5 bytes per block of literals and
// the ends, far under RoomFor.
TEST(LazyDeflaterTest, NoiseGrowsByLittleMoreThanStoredBlockHeaders) {
  LazyDeflater deflater;
  const std::vector<uint8_t> noise = RandomBytes(1 << 20, 3);
  const std::vector<uint8_t> deflated = Deflate(&deflater, noise, 5761, true);
  EXPECT_LE(deflated.size(), noise.size() + noise.size() / DeflateSymbols::kCapacity * 5 + 64);
}

// Long runs and repeated rows are what the deflater is for: each match of the longest length
// costs a few bytes at most.
TEST(LazyDeflaterTest, RunsAndRepeatedRowsShrinkToAFewBytesAMatch) {
  LazyDeflater deflater;
  EXPECT_LT(Deflate(&deflater, std::vector<uint8_t>(1 << 20, 0), 5761, true).size(), 1200u);
  std::vector<uint8_t> rows = RandomBytes(5761, 4);
  for (int i = 0; i < 7; ++i) rows.insert(rows.end(), rows.begin(), rows.begin() + 5761);
  EXPECT_LT(Deflate(&deflater, rows, 5761, true).size(), 5761u + 7 * (5761 / 258 + 1) * 4);
}

// The bytes are a function of the input alone: a fresh deflater and one whose tables hold
// another input's positions give the same, and each screen inflates to itself.
TEST(LazyDeflaterTest, ScreenBandsInflateToThemselvesInTheSameBytesFromAnyPriorState) {
  constexpr int kWidth = 1920;
  constexpr int kHeight = 1080;
  constexpr uint32_t kStride = kWidth * 3;
  // A band's worth of rows from the screen's middle, as bytes: rows with no filter byte, which
  // keeps the stride a row's length.
  constexpr size_t kBandBytes = size_t{kStride} * 180;
  LazyDeflater used;
  for (const NamedScreenScene& c : kScreenScenes) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> screen = PaintScreenScene(c.scene, kWidth, kHeight);
    const auto first = screen.begin() + ptrdiff_t{kStride} * 400;
    const std::vector<uint8_t> band(first, first + kBandBytes);
    const std::vector<uint8_t> deflated = Deflate(&used, band, kStride, false);
    std::vector<uint8_t> inflated;
    EXPECT_TRUE(Inflate(deflated, false, &inflated));
    EXPECT_TRUE(inflated == band);
    LazyDeflater fresh;
    EXPECT_TRUE(Deflate(&fresh, band, kStride, false) == deflated);
    EXPECT_TRUE(Deflate(&used, band, kStride, false) == deflated);
  }
}

// The builds for each vector width count matches alike, so the bytes do not depend on the
// processor; the tables start dirty from another input, as a deflater's do.
TEST(LazyDeflaterTest, EveryBuildWritesTheSameBytes) {
  if (!(__builtin_cpu_init(), __builtin_cpu_supports("avx2"))) GTEST_SKIP() << "no AVX2";
  std::vector<Case> cases = EdgeCases();
  const std::vector<uint8_t> screen = PaintScreenScene(ScreenScene::kXterms, 1920, 1080);
  cases.push_back({"terminals on a desktop", screen, 1920 * 3});
  auto tables = std::make_unique<LazyDeflateTables>();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto size = static_cast<uint32_t>(c.bytes.size());
    for (int candidates : kCandidates) {
      SCOPED_TRACE(std::to_string(candidates) + " candidates");
      std::vector<uint8_t> sse2(LazyDeflater::RoomFor(size));
      std::vector<uint8_t> avx2(sse2.size());
      sse2.resize(LazyDeflateSse2(tables.get(), c.bytes.data(), size, c.stride, candidates, true,
                                  sse2.data()));
      avx2.resize(LazyDeflateAvx2(tables.get(), c.bytes.data(), size, c.stride, candidates, true,
                                  avx2.data()));
      EXPECT_TRUE(sse2 == avx2);
    }
  }
}

}  // namespace
