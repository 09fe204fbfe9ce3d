#ifndef ZDV_CAPTURE_LAZY_DEFLATER_AVX2_H_
#define ZDV_CAPTURE_LAZY_DEFLATER_AVX2_H_

#include <cstdint>

#include "capture/lazy_deflate_tables.h"

// LazyDeflater's deflate built for AVX2, comparing 64 bytes a step; returns the bytes
// written. REQUIRES: the processor has AVX2.
uint64_t LazyDeflateAvx2(LazyDeflateTables* tables, const uint8_t* in, uint32_t size,
                         uint32_t stride, int candidates, bool last, uint8_t* out);

#endif  // ZDV_CAPTURE_LAZY_DEFLATER_AVX2_H_
