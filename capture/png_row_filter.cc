#include "capture/png_row_filter.h"

#include "capture/png_row_filter_avx2.h"
#include "capture/png_row_filter_sse2.h"

namespace {

// The AVX2 build does twice the bytes per instruction. It also spares the SSE2 one a stall:
// ISA-L's AVX routines return with the upper halves of the vector registers in use, which
// makes every later SSE2 instruction wait on them on some processors.
bool UseAvx2() {
  static const bool avx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
  return avx2;
}

}  // namespace

void FilterPngRow(PngFilter filter, const uint8_t* row, const uint8_t* prior, size_t length,
                  uint8_t* out) {
  if (UseAvx2()) {
    FilterPngRowAvx2(filter, row, prior, length, out);
  } else {
    FilterPngRowSse2(filter, row, prior, length, out);
  }
}

PngFilter ChoosePngFilter(const uint8_t* row, const uint8_t* prior, size_t length) {
  return UseAvx2() ? ChoosePngFilterAvx2(row, prior, length)
                   : ChoosePngFilterSse2(row, prior, length);
}

void FilterPngRowAdaptively(const uint8_t* row, const uint8_t* prior, size_t length, uint8_t* out) {
  FilterPngRow(ChoosePngFilter(row, prior, length), row, prior, length, out);
}
