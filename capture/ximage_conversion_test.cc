#include "capture/ximage_conversion.h"

#include <gtest/gtest.h>

#include <vector>

#include "capture/fake_screen_source.h"
#include "capture/pixel_format.h"

// After gtest: Xlib's macros (None, Bool) break its headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

struct Masks {
  uint64_t red, green, blue;
};
const Masks kRgb888 = {0xff0000, 0x00ff00, 0x0000ff};
const Masks kBgr888 = {0x0000ff, 0x00ff00, 0xff0000};
const Masks kRgb565 = {0xf800, 0x07e0, 0x001f};
const Masks kBgr565 = {0x001f, 0x07e0, 0xf800};
const Masks kRgb555 = {0x7c00, 0x03e0, 0x001f};
const Masks kRgb101010 = {0x3ff00000, 0x000ffc00, 0x000003ff};
const Masks kBgr101010 = {0x000003ff, 0x000ffc00, 0x3ff00000};

FakeScreenSource::Format FormatOf(int depth, int bitsPerPixel, int byteOrder, int padding,
                                  const Masks& masks) {
  FakeScreenSource::Format format;
  format.depth = depth;
  format.bitsPerPixel = bitsPerPixel;
  format.msbFirst = byteOrder == MSBFirst;
  format.paddingBytes = padding;
  format.redMask = masks.red;
  format.greenMask = masks.green;
  format.blueMask = masks.blue;
  return format;
}

std::vector<uint8_t> Convert(FakeScreenSource& screen, bool direct) {
  const XImage& image = *screen.fetch();
  std::vector<uint8_t> rgb(static_cast<size_t>(image.width) * image.height * 3, 0xaa);
  if (direct) {
    ConvertXImage(image, screen.pixelFormat(), rgb.data());
  } else {
    ConvertXImagePerPixel(image, screen.pixelFormat(), rgb.data());
  }
  return rgb;
}

// The conversion the 24/32-bit and 16-bit RGB screens had before pixel formats were read from
// the visual: of a little-endian image's pixel value, bits 16-23, 8-15, 0-7, or 5-6-5 bits
// widened by repeating their top bits.
void OldLsbFirstConversion(int depth, uint32_t p, uint8_t* out) {
  if (depth == 16) {
    const uint32_t r = (p >> 11) & 0x1f, g = (p >> 5) & 0x3f, b = p & 0x1f;
    out[0] = static_cast<uint8_t>((r << 3) | (r >> 2));
    out[1] = static_cast<uint8_t>((g << 2) | (g >> 4));
    out[2] = static_cast<uint8_t>((b << 3) | (b >> 2));
  } else {
    out[0] = static_cast<uint8_t>(p >> 16);
    out[1] = static_cast<uint8_t>(p >> 8);
    out[2] = static_cast<uint8_t>(p);
  }
}

// Today's screens (RGB masks, little-endian, as every x86 server sends them) keep their bytes:
// every 16-bit value, and a spread of 24- and 32-bit values with the bits above the depth set
// too, convert as before through both the direct loops and XGetPixel.
TEST(XImageConversionTest, RgbScreensKeepTheirBytes) {
  const struct {
    int depth, bitsPerPixel;
    Masks masks;
  } kScreens[] = {{16, 16, kRgb565}, {24, 32, kRgb888}, {32, 32, kRgb888}, {24, 24, kRgb888}};
  for (const auto& s : kScreens) {
    SCOPED_TRACE(testing::Message() << "depth " << s.depth << " bpp " << s.bitsPerPixel);
    std::vector<uint32_t> values;
    if (s.depth == 16) {
      for (uint32_t p = 0; p < 0x10000; ++p) values.push_back(p);
    } else {
      for (uint32_t p = 0; p < 0x1000000; p += 0x010307) {
        values.push_back(s.bitsPerPixel == 32 ? p | (p << 24) : p);
      }
    }
    const int width = 256;
    const int height = static_cast<int>((values.size() + width - 1) / width);
    FakeScreenSource screen(width, height, FormatOf(s.depth, s.bitsPerPixel, LSBFirst, 3, s.masks));
    std::vector<uint8_t> expected(static_cast<size_t>(width) * height * 3, 0);
    for (size_t i = 0; i < values.size(); ++i) {
      screen.setPixel(static_cast<int>(i % width), static_cast<int>(i / width), values[i]);
      OldLsbFirstConversion(s.depth, values[i], &expected[i * 3]);
    }
    EXPECT_EQ(Convert(screen, true), expected);
    EXPECT_EQ(Convert(screen, false), expected);
  }
}

// Every pixel of a padded 3 x 2 image holds one value; both conversions (the direct one where
// it applies, and XGetPixel) give the colour the masks and the byte order say.
TEST(XImageConversionTest, MasksAndByteOrderTable) {
  const struct {
    int depth;
    int bitsPerPixel;
    int byteOrder;
    Masks masks;
    unsigned long pixel;
    uint8_t r, g, b;
  } kCases[] = {
      {24, 32, LSBFirst, kRgb888, 0x00123456, 0x12, 0x34, 0x56},
      {24, 32, LSBFirst, kRgb888, 0xab123456, 0x12, 0x34, 0x56},  // bits above the masks
      {32, 32, LSBFirst, kRgb888, 0xab123456, 0x12, 0x34, 0x56},
      {24, 32, LSBFirst, kBgr888, 0x00123456, 0x56, 0x34, 0x12},
      // A big-endian server's image: the value XGetPixel reads is the pixel, read by the masks.
      {24, 32, MSBFirst, kRgb888, 0x00123456, 0x12, 0x34, 0x56},
      {32, 32, MSBFirst, kRgb888, 0x78123456, 0x12, 0x34, 0x56},
      {24, 32, MSBFirst, kBgr888, 0x00123456, 0x56, 0x34, 0x12},
      {24, 24, LSBFirst, kRgb888, 0x123456, 0x12, 0x34, 0x56},
      {24, 24, MSBFirst, kRgb888, 0x123456, 0x12, 0x34, 0x56},
      {24, 24, LSBFirst, kBgr888, 0x123456, 0x56, 0x34, 0x12},
      {16, 16, LSBFirst, kRgb565, 0xf800, 0xff, 0x00, 0x00},
      {16, 16, LSBFirst, kRgb565, 0x8410, 0x84, 0x82, 0x84},
      {16, 16, MSBFirst, kRgb565, 0xf800, 0xff, 0x00, 0x00},
      {16, 16, MSBFirst, kRgb565, 0x8410, 0x84, 0x82, 0x84},
      {16, 16, LSBFirst, kBgr565, 0xf800, 0x00, 0x00, 0xff},
      {16, 16, LSBFirst, kBgr565, 0x001f, 0xff, 0x00, 0x00},
      {16, 16, MSBFirst, kBgr565, 0x07e0, 0x00, 0xff, 0x00},
      // 5 bits abcde widen to abcdeabc.
      {15, 16, LSBFirst, kRgb555, 0x7c00, 0xff, 0x00, 0x00},
      {15, 16, LSBFirst, kRgb555, 0x4210, 0x84, 0x84, 0x84},
      {15, 16, MSBFirst, kRgb555, 0x03e0, 0x00, 0xff, 0x00},
      {15, 16, LSBFirst, kRgb555, 0xffff, 0xff, 0xff, 0xff},  // the unused top bit
      // 10-bit channels keep their top 8 bits.
      {30, 32, LSBFirst, kRgb101010, 0x3ff00000, 0xff, 0x00, 0x00},
      {30, 32, LSBFirst, kRgb101010, 0x2013fc01, 0x80, 0x3f, 0x00},
      {30, 32, MSBFirst, kRgb101010, 0x000ffc00, 0x00, 0xff, 0x00},
      {30, 32, LSBFirst, kBgr101010, 0x000003ff, 0xff, 0x00, 0x00},
      {30, 32, LSBFirst, kRgb101010, 0xc0000003, 0x00, 0x00, 0x00},  // bits 30, 31 and 0, 1
      // 3-3-2 bits: 3 bits abc widen to abcabcab, 2 bits ab to abababab.
      {8, 8, LSBFirst, {0xe0, 0x1c, 0x03}, 0xa6, 0xb6, 0x24, 0xaa},
      {8, 8, MSBFirst, {0xe0, 0x1c, 0x03}, 0xff, 0xff, 0xff, 0xff},
      // Odd layouts through the general loops: channels not on byte boundaries at 32 bits.
      {32, 32, LSBFirst, {0xff000000, 0x00ff0000, 0x0000ff00}, 0x12345678, 0x12, 0x34, 0x56},
      {24, 32, LSBFirst, {0x00ff0000, 0x000000ff, 0x0000ff00}, 0x00123456, 0x12, 0x56, 0x34},
      {32, 32, LSBFirst, {0x0ff00000, 0x000ff000, 0x00000ff0}, 0x0abcdef0, 0xab, 0xcd, 0xef},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message()
                 << "depth " << c.depth << " bpp " << c.bitsPerPixel
                 << (c.byteOrder == LSBFirst ? " LSBFirst" : " MSBFirst") << " masks 0x" << std::hex
                 << c.masks.red << " 0x" << c.masks.green << " 0x" << c.masks.blue << " pixel 0x"
                 << c.pixel);
    FakeScreenSource screen(3, 2, FormatOf(c.depth, c.bitsPerPixel, c.byteOrder, 5, c.masks));
    ASSERT_TRUE(screen.pixelFormat().convertible());
    screen.fill(c.pixel);
    std::vector<uint8_t> expected;
    for (int i = 0; i < 6; ++i) expected.insert(expected.end(), {c.r, c.g, c.b});

    EXPECT_EQ(Convert(screen, true), expected);
    EXPECT_EQ(Convert(screen, false), expected);
  }
}

// An indexed screen shows the colour its table holds for each pixel value, at 8 bits per pixel
// through the direct loop and at 1 and 4 through XGetPixel.
TEST(XImageConversionTest, IndexedScreensShowTheirColors) {
  for (int depth : {1, 4, 8}) {
    for (int byteOrder : {LSBFirst, MSBFirst}) {
      SCOPED_TRACE(testing::Message()
                   << "depth " << depth << (byteOrder == LSBFirst ? " LSBFirst" : " MSBFirst"));
      FakeScreenSource::Format format = FormatOf(depth, depth, byteOrder, 2, {0, 0, 0});
      const uint32_t count = 1u << depth;
      for (uint32_t i = 0; i < count; ++i) format.colors.push_back(0x010203 * i ^ 0x8000ff);
      const int width = 19;
      FakeScreenSource screen(width, 14, format);
      ASSERT_TRUE(screen.pixelFormat().indexed());
      std::vector<uint8_t> expected;
      for (int i = 0; i < width * 14; ++i) {
        const uint32_t value = (static_cast<uint32_t>(i) * 7) % count;
        screen.setPixel(i % width, i / width, value);
        const uint32_t color = format.colors[value];
        expected.insert(expected.end(),
                        {static_cast<uint8_t>(color >> 16), static_cast<uint8_t>(color >> 8),
                         static_cast<uint8_t>(color)});
      }
      EXPECT_EQ(Convert(screen, true), expected);
      EXPECT_EQ(Convert(screen, false), expected);
    }
  }
}

// The direct loops read rows at bytes_per_line, pixels in either byte order, and ignore the
// padding: on random data they agree with XGetPixel byte for byte, for every pixel size and
// for channels on and off byte boundaries.
TEST(XImageConversionTest, DirectLoopsMatchXGetPixel) {
  const struct {
    int depth;
    int bitsPerPixel;
    Masks masks;
  } kFormats[] = {{24, 32, kRgb888},
                  {24, 32, kBgr888},
                  {32, 32, kRgb888},
                  {30, 32, kRgb101010},
                  {24, 24, kRgb888},
                  {24, 24, kBgr888},
                  {16, 16, kRgb565},
                  {16, 16, kBgr565},
                  {15, 16, kRgb555},
                  {8, 8, {0xe0, 0x1c, 0x03}},
                  {32, 32, {0xff000000, 0xff00, 0xff}}};
  uint32_t seed = 1;
  for (const auto& format : kFormats) {
    for (int byteOrder : {LSBFirst, MSBFirst}) {
      for (int padding : {0, 4, 12}) {
        SCOPED_TRACE(testing::Message()
                     << "depth " << format.depth << " bpp " << format.bitsPerPixel
                     << (byteOrder == LSBFirst ? " LSB" : " MSB") << " red mask 0x" << std::hex
                     << format.masks.red << " padding " << std::dec << padding);
        FakeScreenSource screen(
            37, 9, FormatOf(format.depth, format.bitsPerPixel, byteOrder, padding, format.masks));
        screen.randomize(seed++);
        EXPECT_EQ(Convert(screen, true), Convert(screen, false));
      }
    }
  }
}

// Masks that are no runs of bits, that overlap or that are missing, and colour tables of the
// wrong size, give no format to convert by.
TEST(PixelFormatTest, RefusesWhatItCannotConvert) {
  EXPECT_FALSE(PixelFormat::FromMasks(0xf0f000, 0xff00, 0xff, "gaps").convertible());
  EXPECT_FALSE(PixelFormat::FromMasks(0xff0000, 0xffff00, 0xff, "overlap").convertible());
  EXPECT_FALSE(PixelFormat::FromMasks(0, 0, 0, "none").convertible());
  EXPECT_FALSE(PixelFormat::FromMasks(0xff00000000, 0xff00, 0xff, "wide").convertible());
  EXPECT_FALSE(PixelFormat::FromColors(8, std::vector<uint32_t>(255), "short").convertible());
  EXPECT_FALSE(PixelFormat::FromColors(24, {}, "deep").convertible());
  EXPECT_TRUE(PixelFormat::FromColors(2, {1, 2, 3, 4}, "four").indexed());
  EXPECT_EQ(PixelFormat::FromMasks(0, 0, 0, "visual 0x21").description(), "visual 0x21");
}

}  // namespace
