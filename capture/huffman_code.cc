#include "capture/huffman_code.h"

#include <algorithm>

namespace {

uint32_t Reverse(uint32_t code, uint32_t bits) {
  uint32_t reversed = 0;
  for (uint32_t i = 0; i < bits; ++i) {
    reversed = (reversed << 1) | (code & 1);
    code >>= 1;
  }
  return reversed;
}

}  // namespace

// In place minimum redundancy over the symbols sorted by frequency (Moffat and Katajainen),
// then the longest codes folded under the limit.
void HuffmanCodeLengths(const uint32_t* freq, int n, int limit, uint8_t* lengths) {
  struct Entry {
    uint32_t freq;
    uint32_t symbol;
  };
  Entry entries[kHuffmanMaxSymbols];
  int used = 0;
  for (int s = 0; s < n; ++s) {
    lengths[s] = 0;
    if (freq[s] != 0) entries[used++] = {freq[s], static_cast<uint32_t>(s)};
  }
  for (int s = 0; used < 2; ++s) {
    if (freq[s] == 0) entries[used++] = {1, static_cast<uint32_t>(s)};
  }
  // Ties go by symbol: the lengths must not depend on the sort's algorithm.
  std::sort(entries, entries + used, [](const Entry& a, const Entry& b) {
    return a.freq != b.freq ? a.freq < b.freq : a.symbol < b.symbol;
  });
  uint32_t a[kHuffmanMaxSymbols];
  for (int i = 0; i < used; ++i) a[i] = entries[i].freq;
  // Parent pointers, then internal depths, then leaf depths.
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
  // a[i] is now the length of entries[i]; count per length and fold what is too long, keeping
  // the sum of 2^-length at one.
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
  // The longest codes to the rarest symbols.
  int i = used - 1;
  for (int l = 1; l <= limit; ++l) {
    for (uint32_t k = 0; k < count[l]; ++k) lengths[entries[i--].symbol] = static_cast<uint8_t>(l);
  }
}

void CanonicalHuffmanCodes(const uint8_t* lengths, int n, uint16_t* codes) {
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
