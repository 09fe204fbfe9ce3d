// Compiled with -mavx2: only called once the processor is known to have it.
#include "capture/lazy_deflater_avx2.h"

#include <immintrin.h>

#include "capture/lazy_deflate_kernels.h"

namespace {

struct Avx2 {
  // The bytes a and b have in common, up to limit.
  static uint32_t CommonLength(const uint8_t* a, const uint8_t* b, uint32_t limit) {
    uint32_t n = 0;
    // Two vectors a step: matches here run long, and one branch per 64 bytes is what counts.
    while (n + 64 <= limit) {
      const __m256i x0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + n));
      const __m256i y0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + n));
      const __m256i x1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + n + 32));
      const __m256i y1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + n + 32));
      const uint64_t same = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(x0, y0))) |
                            static_cast<uint64_t>(static_cast<uint32_t>(
                                _mm256_movemask_epi8(_mm256_cmpeq_epi8(x1, y1))))
                                << 32;
      if (same != ~uint64_t{0}) return n + static_cast<uint32_t>(__builtin_ctzll(~same));
      n += 64;
    }
    while (n + 32 <= limit) {
      const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + n));
      const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + n));
      const uint32_t same = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(x, y)));
      if (same != 0xFFFFFFFFu) return n + static_cast<uint32_t>(__builtin_ctz(~same));
      n += 32;
    }
    while (n + 8 <= limit) {
      const uint64_t diff = Load64(a + n) ^ Load64(b + n);
      if (diff != 0) return n + static_cast<uint32_t>(__builtin_ctzll(diff)) / 8;
      n += 8;
    }
    while (n < limit && a[n] == b[n]) ++n;
    return n;
  }
};

}  // namespace

uint64_t LazyDeflateAvx2(LazyDeflateTables* tables, const uint8_t* in, uint32_t size,
                         uint32_t stride, int candidates, bool last, uint8_t* out) {
  return LazyDeflateRun<Avx2>(tables, in, size, stride, candidates, out).deflate(last);
}
