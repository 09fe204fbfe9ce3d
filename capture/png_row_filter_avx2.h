#ifndef ZDV_CAPTURE_PNG_ROW_FILTER_AVX2_H_
#define ZDV_CAPTURE_PNG_ROW_FILTER_AVX2_H_

#include <cstddef>
#include <cstdint>

#include "capture/png_filter_type.h"

// FilterPngRow and ChoosePngFilter built for AVX2, 32 bytes at a time.
// REQUIRES: the processor has AVX2.
void FilterPngRowAvx2(PngFilter filter, const uint8_t* row, const uint8_t* prior, size_t length,
                      uint8_t* out);
PngFilter ChoosePngFilterAvx2(const uint8_t* row, const uint8_t* prior, size_t length);

#endif  // ZDV_CAPTURE_PNG_ROW_FILTER_AVX2_H_
