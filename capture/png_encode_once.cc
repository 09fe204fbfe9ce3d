// Encodes one 1920x1080 image, the same on every run, as PNG on four threads and prints the
// file's size and MD5: a test runs it in many fresh processes, each laid out in memory anew.

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "capture/md5_context.h"
#include "capture/pixel_view.h"
#include "capture/png_stream.h"

int main() {
  constexpr uint64_t kWidth = 1920;
  constexpr uint64_t kHeight = 1080;
  // Horizontal ramps with a little noise, where the choice of filters per row matters, above
  // cells of a few glyph shapes on white, whose bands go to the lazy deflater.
  std::vector<uint8_t> rgb(kWidth * kHeight * 3);
  std::mt19937 random(kWidth * 7919 + kHeight);
  for (uint64_t i = 0; i < rgb.size(); ++i) {
    const uint64_t x = i / 3 % kWidth;
    const uint64_t y = i / 3 / kWidth;
    const bool paper = (x / 8 * 5 + y / 16 * 3) % 7 == 0 || (x % 8 + y % 16 * 3) % 11 != 0;
    rgb[i] = y < kHeight / 2 ? static_cast<uint8_t>(x * (i % 3 + 1) + random() % 4)
             : paper         ? 0xFF
                             : static_cast<uint8_t>(0x20 + (x * y) % 5 * 40);
  }
  PngStream stream(PixelView(rgb.data(), kWidth, kHeight), 4);
  stream.rowsReady(kHeight);
  std::string png;
  if (!stream.finish(&png)) return 1;
  const std::string digest =
      Md5DigestTextOf(reinterpret_cast<const uint8_t*>(png.data()), png.size());
  std::printf("%zu %s\n", png.size(), digest.c_str());
  return 0;
}
