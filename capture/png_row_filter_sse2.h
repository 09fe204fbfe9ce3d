#ifndef ZDV_CAPTURE_PNG_ROW_FILTER_SSE2_H_
#define ZDV_CAPTURE_PNG_ROW_FILTER_SSE2_H_

#include <cstddef>
#include <cstdint>

#include "capture/png_filter_type.h"

// FilterPngRow and ChoosePngFilter built for SSE2, which every x86-64 processor has, 16 bytes
// at a time: at -O2 the compiler does not vectorise the loops by itself.
void FilterPngRowSse2(PngFilter filter, const uint8_t* row, const uint8_t* prior, size_t length,
                      uint8_t* out);
PngFilter ChoosePngFilterSse2(const uint8_t* row, const uint8_t* prior, size_t length);

#endif  // ZDV_CAPTURE_PNG_ROW_FILTER_SSE2_H_
