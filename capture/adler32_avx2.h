#ifndef ZDV_CAPTURE_ADLER32_AVX2_H_
#define ZDV_CAPTURE_ADLER32_AVX2_H_

#include <cstddef>
#include <cstdint>

// Adler32 built for AVX2. REQUIRES: the processor has AVX2.
uint32_t Adler32Avx2(uint32_t adler, const uint8_t* bytes, size_t length);

#endif  // ZDV_CAPTURE_ADLER32_AVX2_H_
