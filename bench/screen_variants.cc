#include "bench/screen_variants.h"

#include <algorithm>
#include <memory>

#include "capture/rgb_image.h"

namespace {

// One line of the text content: 16 pixel rows and the 2 blank rows below them.
constexpr int kAlteredRows = 18;

std::string DigestText(const std::vector<uint8_t>& rgb, int width, int height) {
  std::unique_ptr<uint8_t[]> copy(new uint8_t[rgb.size()]);
  std::copy(rgb.begin(), rgb.end(), copy.get());
  return RgbImage(width, height, std::move(copy)).md5String();
}

}  // namespace

ScreenVariants::ScreenVariants(ScreenContent content, int width, int height) : content_(content) {
  variants[0].rgb = MakeScreenContent(content, width, height);
  variants[1].rgb = variants[0].rgb;
  std::vector<uint8_t>& altered = variants[1].rgb;
  const size_t rows = static_cast<size_t>(std::min(kAlteredRows, height));
  for (size_t i = altered.size() - rows * width * 3; i < altered.size(); ++i) {
    altered[i] = static_cast<uint8_t>(~altered[i]);
  }
  for (Variant& variant : variants) variant.digest = DigestText(variant.rgb, width, height);
}
