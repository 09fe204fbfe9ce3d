#include "tests/support/frame_bytes.h"

Bytes FrameHeader(uint8_t type, uint8_t kind, uint32_t length) {
  return {0x4C,
          0x31,
          type,
          kind,
          static_cast<uint8_t>(length >> 24),
          static_cast<uint8_t>(length >> 16),
          static_cast<uint8_t>(length >> 8),
          static_cast<uint8_t>(length)};
}

Bytes RawFrame(uint8_t type, uint8_t kind, uint32_t length, uint8_t fill) {
  Bytes bytes = FrameHeader(type, kind, length);
  bytes.resize(bytes.size() + length, fill);
  return bytes;
}

Bytes FrameAround(uint8_t type, uint8_t kind, const uint8_t* payload, size_t length) {
  Bytes bytes = FrameHeader(type, kind, static_cast<uint32_t>(length));
  bytes.insert(bytes.end(), payload, payload + length);
  return bytes;
}

std::string AsString(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }
