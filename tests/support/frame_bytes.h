#ifndef ZDV_TESTS_SUPPORT_FRAME_BYTES_H_
#define ZDV_TESTS_SUPPORT_FRAME_BYTES_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Frames written byte by byte, apart from the link's own builder, so that tests and fuzzers
// can declare lengths and codes the builder would refuse.

using Bytes = std::vector<uint8_t>;

// The 8 header bytes of a frame of type and kind that declares length payload bytes.
Bytes FrameHeader(uint8_t type, uint8_t kind, uint32_t length);

// A header that declares length bytes, followed by length bytes of fill.
Bytes RawFrame(uint8_t type, uint8_t kind, uint32_t length, uint8_t fill = 0xA5);

// A header followed by the length bytes of payload.
Bytes FrameAround(uint8_t type, uint8_t kind, const uint8_t* payload, size_t length);

// The same bytes as a string, for the driver's raw sends.
std::string AsString(const Bytes& bytes);

#endif  // ZDV_TESTS_SUPPORT_FRAME_BYTES_H_
