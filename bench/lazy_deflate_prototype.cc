#include "bench/lazy_deflate_prototype.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr uint32_t kWindow = 32768;
constexpr uint32_t kWindowMask = kWindow - 1;
// Positions are stored this far up, so that an empty slot (0) is always out of the window.
constexpr uint32_t kBias = 2 * kWindow;
constexpr int kHashBits = 15;
constexpr uint32_t kMinMatch = 4;
constexpr uint32_t kMaxMatch = 258;
// Chained candidates tried per position; fewer lose a tenth on bitmap-font terminals.
constexpr int kCandidates = 8;
// A match shorter than this is held back one byte to see whether the next one starts a longer.
constexpr uint32_t kLazyBelow = 8;
// Every position of a match this short is hashed; of a longer one only its first and last few.
constexpr uint32_t kHashWholeMatch = 8;
constexpr uint32_t kHashMatchEnds = 4;
// Symbols per Huffman block: small enough to follow a band from text to margin.
constexpr uint32_t kBlockSymbols = 16384;
constexpr int kLitLenCodes = 286;
constexpr int kDistCodes = 30;
constexpr int kCodeLengthCodes = 19;

constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                      15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                      67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t kDistBase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                    33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                    1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr uint8_t kCodeLengthOrder[kCodeLengthCodes] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                        11, 4,  12, 3, 13, 2, 14, 1, 15};

struct CodeTables {
  uint8_t lengthCode[kMaxMatch + 1];
  uint8_t distCode[512];  // distance - 1 below 256, else 256 + ((distance - 1) >> 7)
  CodeTables() {
    for (int code = 0; code < 29; ++code) {
      const uint32_t end = code == 28 ? 259 : kLengthBase[code + 1];
      for (uint32_t len = kLengthBase[code]; len < end; ++len)
        lengthCode[len] = static_cast<uint8_t>(code);
    }
    for (int code = 0; code < 30; ++code) {
      const uint32_t first = kDistBase[code] - 1;
      const uint32_t end = first + (1u << kDistExtra[code]);
      for (uint32_t d = first; d < end; ++d) {
        if (d < 256) {
          distCode[d] = static_cast<uint8_t>(code);
        } else {
          distCode[256 + (d >> 7)] = static_cast<uint8_t>(code);
        }
      }
    }
  }
};
const CodeTables kCodes;

inline uint32_t DistCode(uint32_t distMinusOne) {
  return distMinusOne < 256 ? kCodes.distCode[distMinusOne]
                            : kCodes.distCode[256 + (distMinusOne >> 7)];
}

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

// Bytes a and b have in common, up to limit; the same count with or without SSE2.
inline uint32_t CommonLength(const uint8_t* a, const uint8_t* b, uint32_t limit) {
  uint32_t n = 0;
#if defined(__SSE2__)
  // Two vectors a step: matches here run long, and one branch per 32 bytes is what counts.
  while (n + 32 <= limit) {
    const __m128i x0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + n));
    const __m128i y0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + n));
    const __m128i x1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + n + 16));
    const __m128i y1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + n + 16));
    const uint32_t same = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x0, y0))) |
                          static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x1, y1))) << 16;
    if (same != 0xFFFFFFFFu) return n + static_cast<uint32_t>(__builtin_ctz(~same));
    n += 32;
  }
  while (n + 16 <= limit) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + n));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + n));
    const uint32_t differ =
        ~static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y))) & 0xFFFF;
    if (differ != 0) return n + static_cast<uint32_t>(__builtin_ctz(differ));
    n += 16;
  }
#endif
  while (n + 8 <= limit) {
    const uint64_t diff = Load64(a + n) ^ Load64(b + n);
    if (diff != 0) return n + static_cast<uint32_t>(__builtin_ctzll(diff)) / 8;
    n += 8;
  }
  while (n < limit && a[n] == b[n]) ++n;
  return n;
}

// Writes bits least significant first; out needs 8 bytes of slack past what is written.
class BitWriter {
 public:
  explicit BitWriter(uint8_t* out) : start(out), out(out) {}
  // REQUIRES: at most 56 bits pending after this call until the next flush.
  void put(uint64_t value, uint32_t bits) {
    buffer |= value << count;
    count += bits;
  }
  void flush() {
    std::memcpy(out, &buffer, 8);
    const uint32_t bytes = count >> 3;
    out += bytes;
    buffer = bytes == 8 ? 0 : buffer >> (bytes * 8);
    count &= 7;
  }
  void align() {
    count = (count + 7) & ~7u;
    flush();
  }
  // REQUIRES: aligned.
  void copy(const uint8_t* bytes, uint32_t length) {
    std::memcpy(out, bytes, length);
    out += length;
  }
  uint64_t size() const { return static_cast<uint64_t>(out - start); }

 private:
  uint8_t* start;
  uint8_t* out;
  uint64_t buffer = 0;
  uint32_t count = 0;
};

inline uint32_t Reverse(uint32_t code, uint32_t bits) {
  uint32_t r = 0;
  for (uint32_t i = 0; i < bits; ++i) {
    r = (r << 1) | (code & 1);
    code >>= 1;
  }
  return r;
}

// Huffman code lengths of at most limit bits for freq[0, n): in place minimum redundancy over
// the symbols sorted by frequency, then the longest codes folded under the limit. At least two
// symbols get a code, so that every code is complete.
void BuildLengths(const uint32_t* freq, int n, int limit, uint8_t* lengths) {
  struct Entry {
    uint32_t freq;
    uint32_t symbol;
  };
  Entry entries[kLitLenCodes];
  int used = 0;
  for (int s = 0; s < n; ++s) {
    lengths[s] = 0;
    if (freq[s] != 0) entries[used++] = {freq[s], static_cast<uint32_t>(s)};
  }
  for (int s = 0; used < 2; ++s) {
    if (freq[s] == 0) entries[used++] = {1, static_cast<uint32_t>(s)};
  }
  std::sort(entries, entries + used, [](const Entry& a, const Entry& b) {
    return a.freq != b.freq ? a.freq < b.freq : a.symbol < b.symbol;
  });
  uint32_t a[kLitLenCodes];
  for (int i = 0; i < used; ++i) a[i] = entries[i].freq;
  // Moffat and Katajainen: parent pointers, then internal depths, then leaf depths.
  a[0] += a[1];
  int root = 0;
  int leaf = 2;
  for (int next = 1; next < used - 1; ++next) {
    if (leaf >= used || a[root] < a[leaf]) {
      a[next] = a[root];
      a[root++] = static_cast<uint32_t>(next);
    } else {
      a[next] = a[leaf++];
    }
    if (leaf >= used || (root < next && a[root] < a[leaf])) {
      a[next] += a[root];
      a[root++] = static_cast<uint32_t>(next);
    } else {
      a[next] += a[leaf++];
    }
  }
  a[used - 2] = 0;
  for (int next = used - 3; next >= 0; --next) a[next] = a[a[next]] + 1;
  int available = 1;
  int usedAtDepth = 0;
  uint32_t depth = 0;
  root = used - 2;
  int next = used - 1;
  while (available > 0) {
    while (root >= 0 && a[root] == depth) {
      ++usedAtDepth;
      --root;
    }
    while (available > usedAtDepth) {
      a[next--] = depth;
      --available;
    }
    available = 2 * usedAtDepth;
    ++depth;
    usedAtDepth = 0;
  }
  // a[i] is now the length of entries[i]; count per length and fold what is too long.
  uint32_t count[33] = {};
  for (int i = 0; i < used; ++i) ++count[std::min<uint32_t>(a[i], 32)];
  for (int l = limit + 1; l <= 32; ++l) {
    count[limit] += count[l];
    count[l] = 0;
  }
  uint64_t total = 0;
  for (int l = limit; l > 0; --l) total += static_cast<uint64_t>(count[l]) << (limit - l);
  while (total != (uint64_t{1} << limit)) {
    --count[limit];
    for (int l = limit - 1; l > 0; --l) {
      if (count[l] != 0) {
        --count[l];
        count[l + 1] += 2;
        break;
      }
    }
    --total;
  }
  int i = used - 1;
  for (int l = 1; l <= limit; ++l) {
    for (uint32_t k = 0; k < count[l]; ++k) lengths[entries[i--].symbol] = static_cast<uint8_t>(l);
  }
}

void BuildCodes(const uint8_t* lengths, int n, uint16_t* codes) {
  uint32_t count[16] = {};
  for (int s = 0; s < n; ++s) ++count[lengths[s]];
  count[0] = 0;
  uint32_t next[16] = {};
  uint32_t code = 0;
  for (int l = 1; l < 16; ++l) {
    code = (code + count[l - 1]) << 1;
    next[l] = code;
  }
  for (int s = 0; s < n; ++s) {
    if (lengths[s] != 0) codes[s] = static_cast<uint16_t>(Reverse(next[lengths[s]]++, lengths[s]));
  }
}

// Extra bits after a code length symbol: the repeat count of 16, 17 and 18.
inline uint32_t RepeatBits(uint32_t symbol) {
  return symbol == 16 ? 2 : symbol == 17 ? 3 : symbol == 18 ? 7 : 0;
}

// A dynamic block's codes and how its header sends them.
struct DynamicCodes {
  uint8_t litLenLengths[kLitLenCodes];
  uint8_t distLengths[kDistCodes];
  int litLenCount = 0;  // lengths sent: up to the last used
  int distCount = 0;
  // The lengths sent, run-length coded: symbol | repeat count << 5.
  uint16_t runs[kLitLenCodes + kDistCodes];
  int runCount = 0;
  uint8_t codeLengthLengths[kCodeLengthCodes];
  int orderCount = 0;  // code length lengths sent, in kCodeLengthOrder
};

void PlanCodes(const uint32_t* litLenFreq, const uint32_t* distFreq, DynamicCodes* codes) {
  BuildLengths(litLenFreq, kLitLenCodes, 15, codes->litLenLengths);
  BuildLengths(distFreq, kDistCodes, 15, codes->distLengths);
  codes->litLenCount = kLitLenCodes;
  while (codes->litLenCount > 257 && codes->litLenLengths[codes->litLenCount - 1] == 0) {
    --codes->litLenCount;
  }
  codes->distCount = kDistCodes;
  while (codes->distCount > 1 && codes->distLengths[codes->distCount - 1] == 0) --codes->distCount;
  // Both sets of lengths form one sequence, and a run may cross from one to the other.
  uint8_t all[kLitLenCodes + kDistCodes];
  std::memcpy(all, codes->litLenLengths, codes->litLenCount);
  std::memcpy(all + codes->litLenCount, codes->distLengths, codes->distCount);
  const int total = codes->litLenCount + codes->distCount;
  uint32_t freq[kCodeLengthCodes] = {};
  int runCount = 0;
  const auto emit = [&](uint32_t symbol, int repeat) {
    codes->runs[runCount++] = static_cast<uint16_t>(symbol | static_cast<uint32_t>(repeat) << 5);
    ++freq[symbol];
  };
  for (int i = 0; i < total;) {
    const uint8_t value = all[i];
    int run = 1;
    while (i + run < total && all[i + run] == value) ++run;
    i += run;
    if (value == 0) {
      for (; run >= 11; run -= std::min(run, 138)) emit(18, std::min(run, 138) - 11);
      if (run >= 3) {
        emit(17, run - 3);
        run = 0;
      }
    } else {
      emit(value, 0);
      for (--run; run >= 3; run -= std::min(run, 6)) emit(16, std::min(run, 6) - 3);
    }
    for (; run > 0; --run) emit(value, 0);
  }
  codes->runCount = runCount;
  BuildLengths(freq, kCodeLengthCodes, 7, codes->codeLengthLengths);
  codes->orderCount = kCodeLengthCodes;
  while (codes->orderCount > 4 &&
         codes->codeLengthLengths[kCodeLengthOrder[codes->orderCount - 1]] == 0) {
    --codes->orderCount;
  }
}

// The size in bits of a block coded with codes, header included.
uint64_t CodedBits(const DynamicCodes& codes, const uint32_t* litLenFreq,
                   const uint32_t* distFreq) {
  uint64_t bits = 3 + 14 + 3 * static_cast<uint64_t>(codes.orderCount);
  for (int i = 0; i < codes.runCount; ++i) {
    const uint32_t symbol = codes.runs[i] & 31;
    bits += codes.codeLengthLengths[symbol] + RepeatBits(symbol);
  }
  for (int s = 0; s < kLitLenCodes; ++s) {
    bits += static_cast<uint64_t>(litLenFreq[s]) *
            (codes.litLenLengths[s] + (s > 256 ? kLengthExtra[s - 257] : 0));
  }
  for (int s = 0; s < kDistCodes; ++s) {
    bits += static_cast<uint64_t>(distFreq[s]) * (codes.distLengths[s] + kDistExtra[s]);
  }
  return bits;
}

}  // namespace

struct LazyDeflatePrototype::Tables {
  uint32_t head[1 << kHashBits];
  uint32_t prev[kWindow];
  uint32_t symbols[kBlockSymbols];
  uint32_t litLenFreq[kLitLenCodes];
  uint32_t distFreq[kDistCodes];
};

namespace {

// One deflate call: matches in, symbols gathered into blocks, blocks out. Tables are borrowed
// and outlive it.
class Run {
 public:
  Run(uint32_t* head, uint32_t* prev, uint32_t* symbols, uint32_t* litLenFreq, uint32_t* distFreq,
      const uint8_t* in, uint32_t size, uint32_t stride, uint8_t* out)
      : head(head),
        prev(prev),
        symbols(symbols),
        litLenFreq(litLenFreq),
        distFreq(distFreq),
        in(in),
        size(size),
        stride(stride),
        writer(out) {}

  uint64_t deflate(bool last) {
    std::memset(head, 0, sizeof(uint32_t) << kHashBits);
    resetBlock();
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
      // An empty stored block: what a sync flush ends with.
      writer.put(0, 3);
      writer.align();
      writer.put(0xFFFF0000u, 32);
      writer.flush();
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
    const uint32_t limit = std::min(kMaxMatch, size - p);
    uint32_t best = kMinMatch - 1;
    const uint32_t word = Load32(here);
    for (int i = 0; i < kCandidates && best < limit; ++i) {
      const uint32_t d = p + kBias - candidate;
      if (d > kWindow) break;
      consider(here, d, limit, word, &best, dist);
      candidate = prev[candidate & kWindowMask];
    }
    if (best < limit && stride <= p && stride <= kWindow) {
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
    const uint32_t len = CommonLength(here, there, limit);
    if (len > *best) {
      *best = len;
      *dist = d;
    }
  }

  void literal(uint32_t p) {
    symbols[count++] = in[p];
    ++litLenFreq[in[p]];
    if (count == kBlockSymbols) endBlockAt(p + 1, false);
  }

  void match(uint32_t len, uint32_t dist, uint32_t p) {
    symbols[count++] = (len << 16) | (dist - 1);
    ++litLenFreq[257 + kCodes.lengthCode[len]];
    ++distFreq[DistCode(dist - 1)];
    if (count == kBlockSymbols) endBlockAt(p + len, false);
  }

  void resetBlock() {
    count = 0;
    std::memset(litLenFreq, 0, sizeof(uint32_t) * kLitLenCodes);
    std::memset(distFreq, 0, sizeof(uint32_t) * kDistCodes);
  }

  // Writes the block of the symbols gathered, which cover in[blockStart, end): coded with codes
  // of its own, or stored where that is smaller.
  void endBlockAt(uint32_t end, bool last) {
    if (count == 0 && !last) {
      blockStart = end;
      return;
    }
    litLenFreq[256] = 1;
    DynamicCodes codes;
    PlanCodes(litLenFreq, distFreq, &codes);
    const uint64_t storedBytes = end - blockStart;
    const uint64_t storedBits = (storedBytes + 65535) / 65536 * (5 * 8 + 10) + storedBytes * 8 + 10;
    if (storedBytes > 0 && storedBits < CodedBits(codes, litLenFreq, distFreq)) {
      writeStored(end, last);
    } else {
      writeCoded(codes, last);
    }
    blockStart = end;
    resetBlock();
  }

  void writeCoded(const DynamicCodes& codes, bool last) {
    uint16_t litLenCodes[kLitLenCodes];
    uint16_t distCodes[kDistCodes];
    uint16_t codeLengthCodes[kCodeLengthCodes];
    BuildCodes(codes.litLenLengths, kLitLenCodes, litLenCodes);
    BuildCodes(codes.distLengths, kDistCodes, distCodes);
    BuildCodes(codes.codeLengthLengths, kCodeLengthCodes, codeLengthCodes);
    writer.put((last ? 1 : 0) | (2 << 1), 3);
    writer.put(static_cast<uint32_t>(codes.litLenCount - 257), 5);
    writer.put(static_cast<uint32_t>(codes.distCount - 1), 5);
    writer.put(static_cast<uint32_t>(codes.orderCount - 4), 4);
    writer.flush();
    for (int i = 0; i < codes.orderCount; ++i) {
      writer.put(codes.codeLengthLengths[kCodeLengthOrder[i]], 3);
      writer.flush();
    }
    for (int i = 0; i < codes.runCount; ++i) {
      const uint32_t symbol = codes.runs[i] & 31;
      writer.put(codeLengthCodes[symbol], codes.codeLengthLengths[symbol]);
      writer.put(codes.runs[i] >> 5, RepeatBits(symbol));
      writer.flush();
    }
    // Each length's code and extra bits as one field.
    uint32_t lengthBits[kMaxMatch + 1];
    uint8_t lengthWidth[kMaxMatch + 1];
    for (uint32_t len = 3; len <= kMaxMatch; ++len) {
      const uint32_t code = 257 + kCodes.lengthCode[len];
      const uint32_t extra = len - kLengthBase[code - 257];
      lengthBits[len] = litLenCodes[code] | extra << codes.litLenLengths[code];
      lengthWidth[len] = static_cast<uint8_t>(codes.litLenLengths[code] + kLengthExtra[code - 257]);
    }
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t symbol = symbols[i];
      if (symbol < 256) {
        writer.put(litLenCodes[symbol], codes.litLenLengths[symbol]);
      } else {
        const uint32_t len = symbol >> 16;
        const uint32_t distMinusOne = symbol & 0xFFFF;
        writer.put(lengthBits[len], lengthWidth[len]);
        const uint32_t code = DistCode(distMinusOne);
        const uint32_t extra = distMinusOne + 1 - kDistBase[code];
        writer.put(distCodes[code] | extra << codes.distLengths[code],
                   codes.distLengths[code] + kDistExtra[code]);
      }
      writer.flush();
    }
    writer.put(litLenCodes[256], codes.litLenLengths[256]);
    writer.flush();
  }

  void writeStored(uint32_t end, bool last) {
    uint32_t at = blockStart;
    do {
      const uint32_t piece = std::min<uint32_t>(end - at, 65535);
      const bool final = last && at + piece == end;
      writer.put(final ? 1 : 0, 3);
      writer.align();
      writer.put(piece | static_cast<uint64_t>(~piece & 0xFFFF) << 16, 32);
      writer.flush();
      writer.copy(in + at, piece);
      at += piece;
    } while (at < end);
  }

  uint32_t* head;
  uint32_t* prev;
  uint32_t* symbols;
  uint32_t* litLenFreq;
  uint32_t* distFreq;
  const uint8_t* in;
  const uint32_t size;
  const uint32_t stride;
  BitWriter writer;
  uint32_t count = 0;       // symbols gathered for the block
  uint32_t blockStart = 0;  // where in in the block's symbols begin
};

}  // namespace

LazyDeflatePrototype::LazyDeflatePrototype() : tables(new Tables) {}

LazyDeflatePrototype::~LazyDeflatePrototype() = default;

// Stored blocks bound a block that would code larger: 5 bytes per 64 KiB over the input, and a
// block's header and the sync flush.
uint64_t LazyDeflatePrototype::RoomFor(uint64_t size) {
  return size + size / 8 + uint64_t{64} * 1024;
}

uint64_t LazyDeflatePrototype::deflate(const uint8_t* in, uint64_t size, uint32_t stride, bool last,
                                       uint8_t* out) {
  Run run(tables->head, tables->prev, tables->symbols, tables->litLenFreq, tables->distFreq, in,
          static_cast<uint32_t>(size), stride, out);
  return run.deflate(last);
}
