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
  // Horizontal ramps with a little noise, where the choice of filters per row matters.
  std::vector<uint8_t> rgb(kWidth * kHeight * 3);
  std::mt19937 random(kWidth * 7919 + kHeight);
  for (uint64_t i = 0; i < rgb.size(); ++i) {
    rgb[i] = static_cast<uint8_t>(i / 3 % kWidth * (i % 3 + 1) + random() % 4);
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
