/*
 * Describes how pixels hold colour, by channel masks or by a colour table. Both factories start
 * from a format that has only its name and set kind after every check has passed, so for refused
 * input the format returned still has its initial kind.
 */
#include "capture/pixel_format.h"

#include <utility>

namespace {

// REQUIRES: mask != 0, or the loop never ends; MakeChannel turns zero away first.
int LowestBit(uint64_t mask) {
  int bit = 0;
  while ((mask & 1) == 0) mask >>= 1, ++bit;
  return bit;
}

int BitCount(uint64_t mask) {
  int bits = 0;
  for (; mask != 0; mask &= mask - 1) ++bits;
  return bits;
}

// The value of a width-bit channel (width at most 8) widened to 8 bits by repeating it.
uint8_t Replicated(uint32_t value, int width) {
  uint32_t widened = 0;
  // For width 5 and value 22, position 3 gives 176 and position -2 adds 22 >> 2 = 5, making 181;
  // full scale 31 becomes 255.
  for (int position = 8 - width; position > -width; position -= width) {
    widened |= position >= 0 ? value << position : value >> -position;
  }
  return static_cast<uint8_t>(widened);
}

bool MakeChannel(uint64_t mask, PixelFormat::Channel* channel) {
  if (mask == 0 || mask > 0xffffffffu) return false;
  const int low = LowestBit(mask);
  const int width = BitCount(mask);
  if ((mask >> low) != (uint64_t{1} << width) - 1) return false;  // not one run of bits
  const int kept = width < 8 ? width : 8;
  // Of a channel wider than 8 bits only the top 8 are kept: 10 bits from bit 20 give shift 22 and
  // mask 255.
  channel->shift = low + (width - kept);
  channel->mask = (uint32_t{1} << kept) - 1;
  for (uint32_t v = 0; v <= channel->mask; ++v) channel->levels[v] = Replicated(v, kept);
  return true;
}

}  // namespace

PixelFormat::PixelFormat(std::string description) : name(std::move(description)) {}

PixelFormat PixelFormat::FromMasks(uint64_t red, uint64_t green, uint64_t blue,
                                   std::string description) {
  PixelFormat format(std::move(description));
  const bool disjoint = (red & green) == 0 && (red & blue) == 0 && (green & blue) == 0;
  if (disjoint && MakeChannel(red, &format.channels[0]) &&
      MakeChannel(green, &format.channels[1]) && MakeChannel(blue, &format.channels[2])) {
    format.kind = Kind::kMasks;
  }
  return format;
}

PixelFormat PixelFormat::FromColors(int depth, std::vector<uint32_t> colors,
                                    std::string description) {
  PixelFormat format(std::move(description));
  // The depth is checked first, so the shift only sees a value in range.
  if (depth < 1 || depth > kMaxIndexedDepth || colors.size() != (size_t{1} << depth)) {
    return format;
  }
  format.colors = std::move(colors);
  // The size is a power of two, so 16 colours give the mask 15.
  format.indexMask = static_cast<uint32_t>(format.colors.size() - 1);
  format.kind = Kind::kIndexed;
  return format;
}
