#ifndef ZDV_CAPTURE_PNG_CHUNK_H_
#define ZDV_CAPTURE_PNG_CHUNK_H_

#include <cstdint>

// The framing of a PNG chunk: 4 bytes of length, 4 of type, the data, then a CRC-32 over the
// type and the data.
constexpr uint64_t kPngChunkOverhead = 12;
// Data bytes per IDAT chunk: few chunk headers, and the CRC pass over a chunk still finds it
// in cache.
constexpr uint32_t kPngIdatLimit = 64 * 1024;

void PutBigEndian32(uint8_t* out, uint32_t value);
uint32_t GetBigEndian32(const uint8_t* in);

// Writes the CRC behind the chunk that starts at chunk, whose length field is already set.
// REQUIRES: 4 bytes of room behind the chunk's data.
void PutPngChunkCrc(uint8_t* chunk);

#endif  // ZDV_CAPTURE_PNG_CHUNK_H_
