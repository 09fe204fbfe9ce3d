/*
 * Builds the plain screen first, copies it twice, inverts one band in each copy, and digests all
 * the variants last, once their bytes are final.
 */
#include "bench/screen_variants.h"

#include <algorithm>

#include "capture/md5_context.h"

namespace {

// One line of the text content: 16 pixel rows and the 2 blank rows below them.
constexpr int kAlteredRows = 18;

}  // namespace

ScreenVariants::ScreenVariants(ScreenContent content, int width, int height) : content_(content) {
  variants[kUnchanged].rgb = MakeScreenContent(content, width, height);
  // At 3 bytes per pixel, a width of 3840 gives 18 * 3840 * 3 = 207360 bytes. A screen under 18
  // rows is inverted whole, which keeps both loops inside the buffer.
  const size_t lineBytes = static_cast<size_t>(std::min(kAlteredRows, height)) * width * 3;
  std::vector<uint8_t>& bottom = variants[kBottomLineInverted].rgb = variants[kUnchanged].rgb;
  for (size_t i = bottom.size() - lineBytes; i < bottom.size(); ++i) {
    bottom[i] = static_cast<uint8_t>(~bottom[i]);
  }
  std::vector<uint8_t>& top = variants[kTopLineInverted].rgb = variants[kUnchanged].rgb;
  for (size_t i = 0; i < lineBytes; ++i) top[i] = static_cast<uint8_t>(~top[i]);
  for (Screen& variant : variants)
    variant.digest = Md5DigestTextOf(variant.rgb.data(), variant.rgb.size());
}
