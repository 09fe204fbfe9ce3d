/*
 * Builds frames as plain byte vectors: an 8-byte header, written by one shared helper, and then
 * the payload if there is one. No type, kind or length is checked, so a header can declare a
 * payload that does not follow.
 */
#include "tests/support/frame_bytes.h"

#include <cstring>

namespace {

constexpr size_t kHeaderBytes = 8;

// Writes 8 bytes at at, the length with its highest byte first: 70000 (0x11170) becomes 00 01 11
// 70.
void PutHeader(uint8_t type, uint8_t kind, uint32_t length, uint8_t* at) {
  const uint8_t header[kHeaderBytes] = {0x4C,
                                        0x31,
                                        type,
                                        kind,
                                        static_cast<uint8_t>(length >> 24),
                                        static_cast<uint8_t>(length >> 16),
                                        static_cast<uint8_t>(length >> 8),
                                        static_cast<uint8_t>(length)};
  std::memcpy(at, header, kHeaderBytes);
}

}  // namespace

Bytes FrameHeader(uint8_t type, uint8_t kind, uint32_t length) {
  Bytes bytes(kHeaderBytes);
  PutHeader(type, kind, length, bytes.data());
  return bytes;
}

Bytes RawFrame(uint8_t type, uint8_t kind, uint32_t length, uint8_t fill) {
  // Fills the header's bytes as well; PutHeader then overwrites them.
  Bytes bytes(kHeaderBytes + length, fill);
  PutHeader(type, kind, length, bytes.data());
  return bytes;
}

Bytes FrameAround(uint8_t type, uint8_t kind, const uint8_t* payload, size_t length) {
  Bytes bytes(kHeaderBytes + length);
  PutHeader(type, kind, static_cast<uint32_t>(length), bytes.data());
  // With length 0 payload may be null, which memcpy does not allow.
  if (length > 0) std::memcpy(bytes.data() + kHeaderBytes, payload, length);
  return bytes;
}

std::string AsString(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }
