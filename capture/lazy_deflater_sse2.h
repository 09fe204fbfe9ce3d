#ifndef ZDV_CAPTURE_LAZY_DEFLATER_SSE2_H_
#define ZDV_CAPTURE_LAZY_DEFLATER_SSE2_H_

#include <cstdint>

#include "capture/lazy_deflate_tables.h"

// LazyDeflater's deflate built for SSE2, comparing 32 bytes a step; returns the bytes written.
uint64_t LazyDeflateSse2(LazyDeflateTables* tables, const uint8_t* in, uint32_t size,
                         uint32_t stride, int candidates, bool last, uint8_t* out);

#endif  // ZDV_CAPTURE_LAZY_DEFLATER_SSE2_H_
