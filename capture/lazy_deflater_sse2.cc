/*
 * Runs the shared matcher with a byte comparison on 16-byte SSE2 vectors, or on 8-byte words alone
 * where the build has no SSE2.
 */
#include "capture/lazy_deflater_sse2.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "capture/lazy_deflate_kernels.h"

namespace {

struct Sse2 {
  // The bytes a and b have in common, up to limit.
  static uint32_t CommonLength(const uint8_t* a, const uint8_t* b, uint32_t limit) {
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
      // A set bit in same marks an equal byte, so the lowest clear bit is the first difference: if
      // bytes 0 to 4 agree and byte 5 does not, the result is n + 5. The test also keeps zero from
      // __builtin_ctz, whose result is then undefined.
      if (same != 0xFFFFFFFFu) return n + static_cast<uint32_t>(__builtin_ctz(~same));
      n += 32;
    }
#endif
    while (n + 8 <= limit) {
      const uint64_t diff = Load64(a + n) ^ Load64(b + n);
      // The load is little-endian, so the lowest set bit lies in the first differing byte: bit 19
      // gives 19 / 8 = 2 equal bytes.
      if (diff != 0) return n + static_cast<uint32_t>(__builtin_ctzll(diff)) / 8;
      n += 8;
    }
    while (n < limit && a[n] == b[n]) ++n;
    return n;
  }
};

}  // namespace

uint64_t LazyDeflateSse2(LazyDeflateTables* tables, const uint8_t* in, uint32_t size,
                         uint32_t stride, int candidates, bool last, uint8_t* out) {
  return LazyDeflateRun<Sse2>(tables, in, size, stride, candidates, out).deflate(last);
}
