#include "capture/ximage_conversion.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

// After gtest: Xlib's macros (None, Bool) break its headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

// A ZPixmap XImage over a buffer of its own, made without a server connection.
class SyntheticImage {
 public:
  SyntheticImage(int depth, int bitsPerPixel, int byteOrder, int width, int height,
                 int paddingBytes = 0)
      : buffer(static_cast<size_t>(width * bitsPerPixel / 8 + paddingBytes) * height) {
    image.width = width;
    image.height = height;
    image.xoffset = 0;
    image.format = ZPixmap;
    image.data = reinterpret_cast<char*>(buffer.data());
    image.byte_order = byteOrder;
    image.bitmap_unit = 32;
    image.bitmap_bit_order = byteOrder;
    image.bitmap_pad = 8;
    image.depth = depth;
    image.bytes_per_line = width * bitsPerPixel / 8 + paddingBytes;
    image.bits_per_pixel = bitsPerPixel;
    image.red_mask = image.green_mask = image.blue_mask = 0;
    EXPECT_NE(XInitImage(&image), 0);
  }

  void fill(unsigned long pixel) {
    for (int y = 0; y < image.height; ++y) {
      for (int x = 0; x < image.width; ++x) XPutPixel(&image, x, y, pixel);
    }
  }
  void randomize(uint32_t seed) {
    std::mt19937 random(seed);
    for (uint8_t& byte : buffer) byte = static_cast<uint8_t>(random());
  }

  XImage image;

 private:
  std::vector<uint8_t> buffer;
};

std::vector<uint8_t> Convert(const XImage& image, bool direct) {
  std::vector<uint8_t> rgb(static_cast<size_t>(image.width) * image.height * 3, 0xaa);
  if (direct) {
    ConvertXImage(image, rgb.data());
  } else {
    ConvertXImagePerPixel(image, rgb.data());
  }
  return rgb;
}

// Every pixel of a padded 3 x 2 image holds one value; both conversions (the direct one where
// it applies, and XGetPixel) give the expected colour.
TEST(XImageConversionTest, DepthAndByteOrderTable) {
  const struct {
    int depth;
    int bitsPerPixel;
    int byteOrder;
    unsigned long pixel;
    uint8_t r, g, b;
  } kCases[] = {
      {24, 32, LSBFirst, 0x00123456, 0x12, 0x34, 0x56},
      {24, 32, LSBFirst, 0xab123456, 0x12, 0x34, 0x56},  // bits above the depth are ignored
      {32, 32, LSBFirst, 0xab123456, 0x12, 0x34, 0x56},
      {32, 32, MSBFirst, 0x12345678, 0x56, 0x34, 0x12},
      // XGetPixel keeps only 24 bits, so after the swap nothing is left for blue.
      {24, 32, MSBFirst, 0x12345678, 0x56, 0x34, 0x00},
      {24, 32, MSBFirst, 0x00ff0000, 0x00, 0xff, 0x00},
      {24, 24, LSBFirst, 0x123456, 0x12, 0x34, 0x56},  // packed pixels: XGetPixel only
      {24, 24, MSBFirst, 0x123456, 0x34, 0x12, 0x00},
      {16, 16, LSBFirst, 0xf800, 0xff, 0x00, 0x00},
      {16, 16, LSBFirst, 0x07e0, 0x00, 0xff, 0x00},
      {16, 16, LSBFirst, 0x001f, 0x00, 0x00, 0xff},
      {16, 16, LSBFirst, 0xffff, 0xff, 0xff, 0xff},
      {16, 16, LSBFirst, 0x8410, 0x84, 0x82, 0x84},
      {16, 16, LSBFirst, 0x0000, 0x00, 0x00, 0x00},
      {16, 16, MSBFirst, 0x00f8, 0xff, 0x00, 0x00},
      {16, 16, MSBFirst, 0xe007, 0x00, 0xff, 0x00},
      {16, 16, MSBFirst, 0x1f00, 0x00, 0x00, 0xff},
      {16, 16, MSBFirst, 0x1084, 0x84, 0x82, 0x84},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << "depth " << c.depth << " bpp " << c.bitsPerPixel
                                    << (c.byteOrder == LSBFirst ? " LSBFirst" : " MSBFirst")
                                    << " pixel 0x" << std::hex << c.pixel);
    SyntheticImage synthetic(c.depth, c.bitsPerPixel, c.byteOrder, 3, 2, 5);
    synthetic.fill(c.pixel);
    std::vector<uint8_t> expected;
    for (int i = 0; i < 6; ++i) expected.insert(expected.end(), {c.r, c.g, c.b});

    EXPECT_EQ(Convert(synthetic.image, true), expected);
    EXPECT_EQ(Convert(synthetic.image, false), expected);
  }
}

// The direct loops read rows at bytes_per_line, pixels in either byte order, and ignore the
// padding: on random data they agree with XGetPixel byte for byte.
TEST(XImageConversionTest, DirectLoopsMatchXGetPixel) {
  const struct {
    int depth;
    int byteOrder;
  } kFormats[] = {{24, LSBFirst}, {24, MSBFirst}, {32, LSBFirst}, {32, MSBFirst}};
  uint32_t seed = 1;
  for (const auto& format : kFormats) {
    for (int padding : {0, 4, 12}) {
      SCOPED_TRACE(testing::Message()
                   << "depth " << format.depth << (format.byteOrder == LSBFirst ? " LSB" : " MSB")
                   << " padding " << padding);
      SyntheticImage synthetic(format.depth, 32, format.byteOrder, 37, 9, padding);
      synthetic.randomize(seed++);
      EXPECT_EQ(Convert(synthetic.image, true), Convert(synthetic.image, false));
    }
  }
}

}  // namespace
