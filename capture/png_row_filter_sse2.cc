/*
 * Filters PNG rows, and picks their filter, 16 bytes at a time. Sse2 maps the vector operations to
 * intrinsics, PngRowKernels builds the row loops from them, and the two exported functions pass
 * their arguments straight through. Nothing is kept between calls, so a row depends only on the
 * pointers given with it.
 */
#include "capture/png_row_filter_sse2.h"

#include <emmintrin.h>

#include "capture/png_row_kernels.h"

namespace {

struct Sse2 {
  using Vector = __m128i;
  static constexpr size_t kBytes = 16;
  static Vector Load(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const Vector*>(p));
  }
  static void Store(uint8_t* p, Vector v) { _mm_storeu_si128(reinterpret_cast<Vector*>(p), v); }
  static Vector Zero() { return _mm_setzero_si128(); }
  static Vector Set(char byte) { return _mm_set1_epi8(byte); }
  static Vector Sub(Vector x, Vector y) { return _mm_sub_epi8(x, y); }
  static Vector SubSaturated(Vector x, Vector y) { return _mm_subs_epu8(x, y); }
  static Vector AddSaturated(Vector x, Vector y) { return _mm_adds_epu8(x, y); }
  static Vector Average(Vector x, Vector y) { return _mm_avg_epu8(x, y); }
  // SSE2 orders bytes only as signed, so the kernels build an unsigned x <= y from this and Equal:
  // min(3, 200) is 3, which equals x and gives all ones.
  static Vector Min(Vector x, Vector y) { return _mm_min_epu8(x, y); }
  static Vector Equal(Vector x, Vector y) { return _mm_cmpeq_epi8(x, y); }
  static Vector And(Vector x, Vector y) { return _mm_and_si128(x, y); }
  static Vector AndNot(Vector x, Vector y) { return _mm_andnot_si128(x, y); }
  static Vector Or(Vector x, Vector y) { return _mm_or_si128(x, y); }
  static Vector Xor(Vector x, Vector y) { return _mm_xor_si128(x, y); }
  // The sums of each 8 bytes, in 64-bit lanes.
  static Vector SumBytes(Vector x) { return _mm_sad_epu8(x, _mm_setzero_si128()); }
  static Vector Add64(Vector x, Vector y) { return _mm_add_epi64(x, y); }
  // The move to a general register reads only the low lane, and a direct 64-bit extract needs
  // SSE4.1, so the unpack brings the high lane down first.
  static uint64_t Total(Vector x) {
    return static_cast<uint64_t>(_mm_cvtsi128_si64(x)) +
           static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(x, x)));
  }
};

using Kernels = PngRowKernels<Sse2>;

}  // namespace

void FilterPngRowSse2(PngFilter filter, const uint8_t* row, const uint8_t* prior, size_t length,
                      uint8_t* out) {
  Kernels::Filter(filter, row, prior, length, out);
}

PngFilter ChoosePngFilterSse2(const uint8_t* row, const uint8_t* prior, size_t length) {
  return Kernels::Choose(row, prior, length);
}
