#include "capture/deflate_codes.h"

namespace {

constexpr std::array<uint8_t, kDeflateMaxMatch + 1> LengthCodes() {
  std::array<uint8_t, kDeflateMaxMatch + 1> codes{};
  for (int code = 0; code < 29; ++code) {
    const uint32_t end = code == 28 ? kDeflateMaxMatch + 1 : kDeflateLengthBase[code + 1];
    for (uint32_t length = kDeflateLengthBase[code]; length < end; ++length) {
      codes[length] = static_cast<uint8_t>(code);
    }
  }
  return codes;
}

constexpr std::array<uint8_t, 512> DistCodes() {
  std::array<uint8_t, 512> codes{};
  for (int code = 0; code < 30; ++code) {
    const uint32_t first = kDeflateDistBase[code] - 1;
    const uint32_t end = first + (1u << kDeflateDistExtra[code]);
    for (uint32_t d = first; d < end; ++d) {
      codes[d < 256 ? d : 256 + (d >> 7)] = static_cast<uint8_t>(code);
    }
  }
  return codes;
}

}  // namespace

// Constant-initialized: no start-up order to mind between statics and threads.
const std::array<uint8_t, kDeflateMaxMatch + 1> deflate_codes_internal::kLengthCode = LengthCodes();
const std::array<uint8_t, 512> deflate_codes_internal::kDistCode = DistCodes();
