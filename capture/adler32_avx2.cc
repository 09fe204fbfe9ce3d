#include "capture/adler32_avx2.h"

#include <immintrin.h>

#include <algorithm>

namespace {

constexpr uint32_t kModulus = 65521;
// Bytes summed before both sums are reduced: the most whole steps of 32 within zlib's 5552,
// the longest run after which the second sum, from its largest start, still fits 32 bits.
constexpr size_t kRun = size_t{5552} / 32 * 32;

}  // namespace

// Per step of 32 bytes, the first sum gains their total, and the second gains 32 times the
// first sum before the step plus each byte weighted by 32 down to 1; the vector lanes hold
// parts of both sums, each at most the whole, which fits 32 bits within a run.
uint32_t Adler32Avx2(uint32_t adler, const uint8_t* bytes, size_t length) {
  uint32_t s1 = adler & 0xFFFF;
  uint32_t s2 = adler >> 16;
  const __m256i weights =
      _mm256_setr_epi8(32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14,
                       13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
  const __m256i ones = _mm256_set1_epi16(1);
  const __m256i zero = _mm256_setzero_si256();
  while (length >= 32) {
    size_t steps = std::min(length, kRun) / 32;
    length -= steps * 32;
    __m256i first = _mm256_setr_epi32(static_cast<int>(s1), 0, 0, 0, 0, 0, 0, 0);
    __m256i second = _mm256_setr_epi32(static_cast<int>(s2), 0, 0, 0, 0, 0, 0, 0);
    __m256i firstBefore = zero;  // the first sum before each step, added up
    do {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes));
      firstBefore = _mm256_add_epi32(firstBefore, first);
      first = _mm256_add_epi32(first, _mm256_sad_epu8(v, zero));
      second = _mm256_add_epi32(second, _mm256_madd_epi16(_mm256_maddubs_epi16(v, weights), ones));
      bytes += 32;
    } while (--steps != 0);
    second = _mm256_add_epi32(second, _mm256_slli_epi32(firstBefore, 5));
    alignas(32) uint32_t firstLanes[8];
    alignas(32) uint32_t secondLanes[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(firstLanes), first);
    _mm256_store_si256(reinterpret_cast<__m256i*>(secondLanes), second);
    uint64_t firstTotal = 0;
    uint64_t secondTotal = 0;
    for (int i = 0; i < 8; ++i) {
      firstTotal += firstLanes[i];
      secondTotal += secondLanes[i];
    }
    s1 = static_cast<uint32_t>(firstTotal % kModulus);
    s2 = static_cast<uint32_t>(secondTotal % kModulus);
  }
  for (; length > 0; --length) {
    s1 += *bytes++;
    s2 += s1;
  }
  return (s2 % kModulus) << 16 | (s1 % kModulus);
}
