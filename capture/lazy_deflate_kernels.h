#ifndef ZDV_CAPTURE_LAZY_DEFLATE_KERNELS_H_
#define ZDV_CAPTURE_LAZY_DEFLATE_KERNELS_H_

// The matcher of LazyDeflater for one vector width, included by its SSE2 and AVX2 builds. V
// supplies CommonLength(a, b, limit): the bytes a and b have in common, up to limit, which
// every build counts alike, so the output does not depend on the build. Everything here has
// internal linkage, so that each build keeps the instructions it was compiled for.

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "capture/deflate_bit_writer.h"
#include "capture/deflate_block_writer.h"
#include "capture/deflate_codes.h"
#include "capture/deflate_symbols.h"
#include "capture/lazy_deflate_tables.h"

namespace {

constexpr uint32_t kWindowMask = kDeflateWindow - 1;
// Positions are stored this far up, so that an empty slot (0) is always out of the window.
constexpr uint32_t kBias = 2 * kDeflateWindow;
constexpr int kHashBits = kLazyDeflateHashBits;
// Three-byte matches rarely pay for their distance in filtered rows.
constexpr uint32_t kMinMatch = 4;
// A match shorter than this is held back one byte to see whether the next one starts a longer.
constexpr uint32_t kLazyBelow = 8;
// Every position of a match this short is hashed; of a longer one only its first and last few.
constexpr uint32_t kHashWholeMatch = 8;
constexpr uint32_t kHashMatchEnds = 4;

inline uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

inline uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

inline uint32_t Hash(const uint8_t* p) { return (Load32(p) * 0x9E3779B1u) >> (32 - kHashBits); }

// One deflate call: matches found, gathered into blocks, blocks written; V::CommonLength
// compares. The tables are borrowed and outlive it. Every slot of them it reads was written in the
// same call (head is cleared first, and the chain only leads to positions inserted since), so what
// they held before does not matter.
template <typename V>
class LazyDeflateRun {
 public:
  LazyDeflateRun(LazyDeflateTables* tables, const uint8_t* in, uint32_t size, uint32_t stride,
                 int candidates, uint8_t* out)
      : head(tables->head),
        prev(tables->prev),
        block(&tables->block),
        in(in),
        size(size),
        stride(stride),
        candidates(candidates),
        writer(out) {}

  uint64_t deflate(bool last) {
    std::memset(head, 0, sizeof(uint32_t) << kHashBits);
    block->clear();
    uint32_t p = 0;
    while (p < size) {
      uint32_t dist = 0;
      uint32_t len = p + kMinMatch <= size ? findAndInsert(p, &dist) : 0;
      if (len == 0) {
        literal(p++);
        continue;
      }
      uint32_t nextInsert = p + 1;
      while (len < kLazyBelow && p + 1 + kMinMatch <= size) {
        uint32_t nextDist = 0;
        const uint32_t nextLen = findAndInsert(p + 1, &nextDist);
        nextInsert = p + 2;
        if (nextLen <= len) break;
        literal(p++);
        len = nextLen;
        dist = nextDist;
      }
      match(len, dist, p);
      const uint32_t end = p + len;
      const uint32_t hashEnd = std::min(end, size - kMinMatch + 1);
      if (len <= kHashWholeMatch) {
        for (uint32_t q = nextInsert; q < hashEnd; ++q) insert(q);
      } else {
        const uint32_t firstEnd = std::min(hashEnd, nextInsert + kHashMatchEnds);
        for (uint32_t q = nextInsert; q < firstEnd; ++q) insert(q);
        for (uint32_t q = std::max(firstEnd, hashEnd - kHashMatchEnds); q < hashEnd; ++q) insert(q);
      }
      p = end;
    }
    endBlockAt(size, last);
    if (last) {
      writer.align();
    } else {
      WriteDeflateSyncFlush(&writer);
    }
    return writer.size();
  }

 private:
  void insert(uint32_t p) {
    const uint32_t h = Hash(in + p);
    prev[p & kWindowMask] = head[h];
    head[h] = p + kBias;
  }

  // The longest match at p of the chain's candidates and the byte a row above (the nearest on a
  // tie), as its length, or 0 for none; inserts p.
  uint32_t findAndInsert(uint32_t p, uint32_t* dist) {
    const uint8_t* here = in + p;
    const uint32_t h = Hash(here);
    uint32_t candidate = head[h];
    prev[p & kWindowMask] = candidate;
    head[h] = p + kBias;
    const uint32_t limit = std::min(kDeflateMaxMatch, size - p);
    uint32_t best = kMinMatch - 1;
    const uint32_t word = Load32(here);
    for (int i = 0; i < candidates && best < limit; ++i) {
      const uint32_t d = p + kBias - candidate;
      if (d > kDeflateWindow) break;
      consider(here, d, limit, word, &best, dist);
      candidate = prev[candidate & kWindowMask];
    }
    if (best < limit && stride <= p && stride <= kDeflateWindow) {
      consider(here, stride, limit, word, &best, dist);
    }
    return best >= kMinMatch ? best : 0;
  }

  // Takes the match d back when it is longer than *best. REQUIRES: kMinMatch - 1 <= *best <
  // limit.
  static void consider(const uint8_t* here, uint32_t d, uint32_t limit, uint32_t word,
                       uint32_t* best, uint32_t* dist) {
    const uint8_t* there = here - d;
    // Only a candidate that agrees up to and at *best can be longer: the four bytes ending
    // there, then the first four, turn most others away before a compare.
    if (Load32(there + *best - 3) != Load32(here + *best - 3) || Load32(there) != word) return;
    const uint32_t len = V::CommonLength(here, there, limit);
    if (len > *best) {
      *best = len;
      *dist = d;
    }
  }

  void literal(uint32_t p) {
    if (block->addLiteral(in[p])) endBlockAt(p + 1, false);
  }

  void match(uint32_t len, uint32_t dist, uint32_t p) {
    if (block->addMatch(len, dist)) endBlockAt(p + len, false);
  }

  // Writes the block gathered, which covers in[blockStart, end), and begins the next.
  void endBlockAt(uint32_t end, bool last) {
    WriteDeflateBlock(block, in + blockStart, end - blockStart, last, &writer);
    blockStart = end;
    block->clear();
  }

  uint32_t* head;
  uint32_t* prev;
  DeflateSymbols* block;
  const uint8_t* in;
  const uint32_t size;
  const uint32_t stride;
  const int candidates;
  DeflateBitWriter writer;
  uint32_t blockStart = 0;  // where in in the gathered symbols begin
};

}  // namespace

#endif  // ZDV_CAPTURE_LAZY_DEFLATE_KERNELS_H_
