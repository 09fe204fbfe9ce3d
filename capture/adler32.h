#ifndef ZDV_CAPTURE_ADLER32_H_
#define ZDV_CAPTURE_ADLER32_H_

#include <cstddef>
#include <cstdint>

// The Adler-32 checksum that ends a zlib stream, continued from adler (1 to begin) over
// bytes[0, length): with AVX2, 32 bytes a step, several times ISA-L's speed; else ISA-L's.
uint32_t Adler32(uint32_t adler, const uint8_t* bytes, size_t length);

#endif  // ZDV_CAPTURE_ADLER32_H_
