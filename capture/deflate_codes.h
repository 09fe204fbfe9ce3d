#ifndef ZDV_CAPTURE_DEFLATE_CODES_H_
#define ZDV_CAPTURE_DEFLATE_CODES_H_

#include <array>
#include <cstdint>

// The symbols of the deflate format: literal/length and distance codes with their extra bits,
// and the order a dynamic block's header sends its code length codes in.
constexpr uint32_t kDeflateWindow = 32768;
constexpr uint32_t kDeflateMinMatch = 3;
constexpr uint32_t kDeflateMaxMatch = 258;
constexpr int kDeflateLitLenCodes = 286;
constexpr int kDeflateDistCodes = 30;
constexpr int kDeflateCodeLengthCodes = 19;
constexpr uint32_t kDeflateEndOfBlock = 256;

constexpr uint16_t kDeflateLengthBase[29] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                             15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                             67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kDeflateLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                             2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t kDeflateDistBase[30] = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDeflateDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                           6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr uint8_t kDeflateCodeLengthOrder[kDeflateCodeLengthCodes] = {
    16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// The length code (0 for 257 .. 28 for 285) of a match length. REQUIRES: 3 <= length <= 258.
uint32_t DeflateLengthCode(uint32_t length);

// The distance code of a distance less one. REQUIRES: distMinusOne < kDeflateWindow.
uint32_t DeflateDistCode(uint32_t distMinusOne);

namespace deflate_codes_internal {
extern const std::array<uint8_t, kDeflateMaxMatch + 1> kLengthCode;
// Indexed by distance - 1 below 256, else by 256 + ((distance - 1) >> 7).
extern const std::array<uint8_t, 512> kDistCode;
}  // namespace deflate_codes_internal

inline uint32_t DeflateLengthCode(uint32_t length) {
  return deflate_codes_internal::kLengthCode[length];
}

inline uint32_t DeflateDistCode(uint32_t distMinusOne) {
  return distMinusOne < 256 ? deflate_codes_internal::kDistCode[distMinusOne]
                            : deflate_codes_internal::kDistCode[256 + (distMinusOne >> 7)];
}

#endif  // ZDV_CAPTURE_DEFLATE_CODES_H_
