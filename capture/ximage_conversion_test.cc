#include "capture/ximage_conversion.h"

#include <gtest/gtest.h>

#include <vector>

#include "capture/fake_screen_source.h"

// After gtest: Xlib's macros (None, Bool) break its headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

FakeScreenSource::Format FormatOf(int depth, int bitsPerPixel, int byteOrder, int padding) {
  FakeScreenSource::Format format;
  format.depth = depth;
  format.bitsPerPixel = bitsPerPixel;
  format.msbFirst = byteOrder == MSBFirst;
  format.paddingBytes = padding;
  return format;
}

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
    FakeScreenSource synthetic(3, 2, FormatOf(c.depth, c.bitsPerPixel, c.byteOrder, 5));
    synthetic.fill(c.pixel);
    std::vector<uint8_t> expected;
    for (int i = 0; i < 6; ++i) expected.insert(expected.end(), {c.r, c.g, c.b});

    EXPECT_EQ(Convert(*synthetic.fetch(), true), expected);
    EXPECT_EQ(Convert(*synthetic.fetch(), false), expected);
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
      FakeScreenSource synthetic(37, 9, FormatOf(format.depth, 32, format.byteOrder, padding));
      synthetic.randomize(seed++);
      EXPECT_EQ(Convert(*synthetic.fetch(), true), Convert(*synthetic.fetch(), false));
    }
  }
}

}  // namespace
