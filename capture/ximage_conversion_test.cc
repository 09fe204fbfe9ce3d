#include "capture/ximage_conversion.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "capture/background_md5.h"
#include "capture/rgb_image.h"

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

// Every pixel of a padded 3 x 2 image holds one value; all three conversions (the direct
// one where it applies, XGetPixel, and the RgbImage constructor) give the expected colour.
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
    const RgbImage image(synthetic.image);
    ASSERT_EQ(image.width(), 3u);
    ASSERT_EQ(image.height(), 2u);
    EXPECT_EQ(std::vector<uint8_t>(image.data(), image.data() + image.byteCount()), expected);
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

// A grab into the storage of the previous one: whatever changed, and wherever, the new image
// holds exactly a fresh conversion and its digest is the MD5 of those bytes, whether the
// previous digest was reused or not.
TEST(XImageConversionTest, GrabOverThePreviousGrab) {
  const int kWidth = 61;
  const int kHeight = 40;
  const struct {
    const char* name;
    int width, height;
    int changedRow;  // -1: nothing changes
    int changedColumn;
    bool previousDigestTaken;
    bool depth16;
  } kCases[] = {
      {"unchanged", kWidth, kHeight, -1, 0, true, false},
      {"unchanged, no digest taken before", kWidth, kHeight, -1, 0, false, false},
      {"first pixel", kWidth, kHeight, 0, 0, true, false},
      {"middle row", kWidth, kHeight, 17, 30, true, false},
      {"last pixel", kWidth, kHeight, kHeight - 1, kWidth - 1, true, false},
      // Converted and digested in several batches.
      {"tall image, change near the end", 700, 400, 398, 5, true, false},
      {"tall image, change at the top", 700, 400, 0, 5, true, false},
      {"through XGetPixel, last row", kWidth, kHeight, kHeight - 1, 3, true, true},
      {"through XGetPixel, unchanged", kWidth, kHeight, -1, 0, true, true},
  };
  uint32_t seed = 7;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    SyntheticImage first(c.depth16 ? 16 : 24, c.depth16 ? 16 : 32, LSBFirst, c.width, c.height);
    first.randomize(seed++);
    RgbImage previous(first.image);
    if (c.previousDigestTaken) previous.md5String();
    PixelStorage storage = previous.releasePixels();

    SyntheticImage second(c.depth16 ? 16 : 24, c.depth16 ? 16 : 32, LSBFirst, c.width, c.height);
    std::memcpy(second.image.data, first.image.data,
                static_cast<size_t>(first.image.bytes_per_line) * c.height);
    if (c.changedRow >= 0) {
      const unsigned long pixel = XGetPixel(&second.image, c.changedColumn, c.changedRow);
      XPutPixel(&second.image, c.changedColumn, c.changedRow, pixel ^ 0x0421);
    }
    const RgbImage grab(second.image, std::move(storage));

    const std::vector<uint8_t> fresh = Convert(second.image, false);
    ASSERT_EQ(std::vector<uint8_t>(grab.data(), grab.data() + grab.byteCount()), fresh);
    EXPECT_EQ(grab.md5String(), Md5DigestTextOf(fresh.data(), fresh.size()));
  }
}

// Grab after grab over the same storage, changing somewhere else each time: every digest is
// the MD5 of what was grabbed, however much of the earlier digests it reused.
TEST(XImageConversionTest, SeriesOfGrabsOverOneStorage) {
  const int kWidth = 500;
  const int kHeight = 300;  // 1500-byte rows: checkpoints fall inside rows
  SyntheticImage screen(24, 32, LSBFirst, kWidth, kHeight);
  screen.randomize(3);
  std::unique_ptr<RgbImage> grab = std::make_unique<RgbImage>(screen.image);
  const struct {
    int row, column;  // -1: nothing changes
  } kChanges[] = {{299, 499}, {0, 0},    {150, 10}, {-1, 0}, {11, 250},
                  {298, 1},   {10, 499}, {-1, 0},   {87, 3}};
  for (const auto& change : kChanges) {
    SCOPED_TRACE(testing::Message() << "row " << change.row << " column " << change.column);
    if (change.row >= 0) {
      const unsigned long pixel = XGetPixel(&screen.image, change.column, change.row);
      XPutPixel(&screen.image, change.column, change.row, pixel ^ 0x10203);
    }
    grab = std::make_unique<RgbImage>(screen.image, grab->releasePixels());
    const std::vector<uint8_t> fresh = Convert(screen.image, true);
    ASSERT_EQ(std::vector<uint8_t>(grab->data(), grab->data() + grab->byteCount()), fresh);
    EXPECT_EQ(grab->md5String(), RgbImage(screen.image).md5String());
  }
}

// Storage of another size or too small a one is no obstacle.
TEST(XImageConversionTest, GrabOverStorageOfAnotherSize) {
  for (int height : {3, 9}) {
    SCOPED_TRACE(height);
    SyntheticImage first(24, 32, LSBFirst, 16, 6);
    first.randomize(1);
    RgbImage previous(first.image);
    previous.md5String();
    SyntheticImage second(24, 32, LSBFirst, 16, height);
    second.randomize(1);  // the same leading bytes
    const RgbImage grab(second.image, previous.releasePixels());
    const std::vector<uint8_t> fresh = Convert(second.image, true);
    ASSERT_EQ(std::vector<uint8_t>(grab.data(), grab.data() + grab.byteCount()), fresh);
    EXPECT_EQ(grab.md5String(), RgbImage(second.image).md5String());
  }
}

TEST(XImageConversionTest, OtherDepthsGiveZeros) {
  for (int depth : {1, 8, 15}) {
    SCOPED_TRACE(depth);
    SyntheticImage synthetic(depth, depth == 1 ? 8 : (depth == 8 ? 8 : 16), LSBFirst, 4, 3);
    synthetic.randomize(99);
    const RgbImage image(synthetic.image);
    ASSERT_EQ(image.byteCount(), 36u);
    EXPECT_EQ(std::vector<uint8_t>(image.data(), image.data() + 36), std::vector<uint8_t>(36, 0));
  }
}

}  // namespace
