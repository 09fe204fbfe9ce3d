/*
 * Stores and loads 32-bit numbers high byte first on any host, and seals a chunk with a CRC sized
 * by its own length field.
 */
#include "capture/png_chunk.h"

#include <zlib.h>

void PutBigEndian32(uint8_t* out, uint32_t value) {
  out[0] = static_cast<uint8_t>(value >> 24);
  out[1] = static_cast<uint8_t>(value >> 16);
  out[2] = static_cast<uint8_t>(value >> 8);
  out[3] = static_cast<uint8_t>(value);
}

uint32_t GetBigEndian32(const uint8_t* in) {
  return (uint32_t{in[0]} << 24) | (uint32_t{in[1]} << 16) | (uint32_t{in[2]} << 8) | in[3];
}

void PutPngChunkCrc(uint8_t* chunk) {
  const uint32_t length = GetBigEndian32(chunk);
  // With length 10 this covers bytes 4 to 17, and the CRC lands at 18.
  const uLong crc = crc32(0, chunk + 4, 4 + length);
  PutBigEndian32(chunk + 8 + length, static_cast<uint32_t>(crc));
}
