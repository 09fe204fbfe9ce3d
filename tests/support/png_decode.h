#ifndef ZDV_TESTS_SUPPORT_PNG_DECODE_H_
#define ZDV_TESTS_SUPPORT_PNG_DECODE_H_

#include <cstddef>
#include <cstdint>
#include <vector>

// A PNG file decoded by an independent reader (libpng, which checks every chunk's CRC and the
// zlib stream with its checksum), as 8-bit red, green, blue, with the header's own fields.
struct DecodedPng {
  uint32_t width = 0;
  uint32_t height = 0;
  int bitDepth = 0;   // as the header declares them
  int colorType = 0;  // 2: truecolour
  int interlace = 0;  // 0: none
  std::vector<uint8_t> rgb;
};

// False when the bytes are not a valid PNG file.
bool DecodePng(const uint8_t* bytes, size_t size, DecodedPng* decoded);

#endif  // ZDV_TESTS_SUPPORT_PNG_DECODE_H_
