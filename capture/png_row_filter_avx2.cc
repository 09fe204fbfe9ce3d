// Compiled with -mavx2: only called once the processor is known to have it.
#include "capture/png_row_filter_avx2.h"

#include <immintrin.h>

#include "capture/png_row_kernels.h"

namespace {

struct Avx2 {
  using Vector = __m256i;
  // Must equal the size of Vector: the loops advance by it and run only while a whole vector is
  // left, so a larger value would skip bytes.
  static constexpr size_t kBytes = 32;
  // Unaligned, because the loops load at row + i and again 3 bytes before it, and at most one of
  // those can sit on a 32-byte boundary.
  static Vector Load(const uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const Vector*>(p));
  }
  static void Store(uint8_t* p, Vector v) { _mm256_storeu_si256(reinterpret_cast<Vector*>(p), v); }
  static Vector Zero() { return _mm256_setzero_si256(); }
  static Vector Set(char byte) { return _mm256_set1_epi8(byte); }
  static Vector Sub(Vector x, Vector y) { return _mm256_sub_epi8(x, y); }
  // Stops at 0 instead of wrapping, so or-ing both orders gives the distance: for 5 and 9 it is 0
  // | 4 = 4.
  static Vector SubSaturated(Vector x, Vector y) { return _mm256_subs_epu8(x, y); }
  static Vector AddSaturated(Vector x, Vector y) { return _mm256_adds_epu8(x, y); }
  static Vector Average(Vector x, Vector y) { return _mm256_avg_epu8(x, y); }
  static Vector Min(Vector x, Vector y) { return _mm256_min_epu8(x, y); }
  static Vector Equal(Vector x, Vector y) { return _mm256_cmpeq_epi8(x, y); }
  static Vector And(Vector x, Vector y) { return _mm256_and_si256(x, y); }
  // Complements x, not y: Select passes its mask first to keep ifClear where the mask is zero.
  static Vector AndNot(Vector x, Vector y) { return _mm256_andnot_si256(x, y); }
  static Vector Or(Vector x, Vector y) { return _mm256_or_si256(x, y); }
  static Vector Xor(Vector x, Vector y) { return _mm256_xor_si256(x, y); }
  // The sums of each 8 bytes, in 64-bit lanes.
  static Vector SumBytes(Vector x) { return _mm256_sad_epu8(x, _mm256_setzero_si256()); }
  static Vector Add64(Vector x, Vector y) { return _mm256_add_epi64(x, y); }
  // Folds the upper 128 bits onto the lower, then adds the two lanes left: 1, 2, 3, 4 become 4, 6
  // and then 10.
  static uint64_t Total(Vector x) {
    const __m128i halves = _mm_add_epi64(_mm256_castsi256_si128(x), _mm256_extracti128_si256(x, 1));
    return static_cast<uint64_t>(_mm_cvtsi128_si64(halves)) +
           static_cast<uint64_t>(_mm_extract_epi64(halves, 1));
  }
};

using Kernels = PngRowKernels<Avx2>;

}  // namespace

void FilterPngRowAvx2(PngFilter filter, const uint8_t* row, const uint8_t* prior, size_t length,
                      uint8_t* out) {
  Kernels::Filter(filter, row, prior, length, out);
}

PngFilter ChoosePngFilterAvx2(const uint8_t* row, const uint8_t* prior, size_t length) {
  return Kernels::Choose(row, prior, length);
}
