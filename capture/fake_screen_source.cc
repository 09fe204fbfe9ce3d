#include "capture/fake_screen_source.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <random>
#include <string>

namespace {

PixelFormat FormatOf(const FakeScreenSource::Format& format) {
  const std::string name = "fake depth " + std::to_string(format.depth);
  if (!format.colors.empty()) return PixelFormat::FromColors(format.depth, format.colors, name);
  if (format.redMask != 0 || format.greenMask != 0 || format.blueMask != 0) {
    return PixelFormat::FromMasks(format.redMask, format.greenMask, format.blueMask, name);
  }
  switch (format.depth) {
    case 15:
      return PixelFormat::FromMasks(0x7c00, 0x03e0, 0x001f, name);
    case 16:
      return PixelFormat::FromMasks(0xf800, 0x07e0, 0x001f, name);
    case 24:
    case 32:
      return PixelFormat::FromMasks(0xff0000, 0x00ff00, 0x0000ff, name);
    case 30:
      return PixelFormat::FromMasks(0x3ff00000, 0x000ffc00, 0x000003ff, name);
    default:
      return PixelFormat(name);
  }
}

}  // namespace

FakeScreenSource::FakeScreenSource(int width, int height, const Format& format)
    : format(format),
      image(std::make_unique<XImage>()),
      fetchedWidth(static_cast<uint64_t>(width)),
      fetchedHeight(static_cast<uint64_t>(height)),
      pixelFormat_(FormatOf(format)) {
  resize(width, height);
}

FakeScreenSource::~FakeScreenSource() = default;

void FakeScreenSource::resize(int width, int height) {
  const int depth = format.depth;
  const int bitsPerPixel =
      format.bitsPerPixel > 0 ? format.bitsPerPixel : (depth <= 8 ? 8 : (depth <= 16 ? 16 : 32));
  const int rowBytes = width * bitsPerPixel / 8 + format.paddingBytes;
  const int byteOrder = format.msbFirst ? MSBFirst : LSBFirst;
  bytes.assign(static_cast<size_t>(rowBytes) * height, 0);
  XImage& x = *image;
  x.width = width;
  x.height = height;
  x.xoffset = 0;
  x.format = ZPixmap;
  x.data = reinterpret_cast<char*>(bytes.data());
  x.byte_order = byteOrder;
  x.bitmap_unit = 32;
  x.bitmap_bit_order = byteOrder;
  x.bitmap_pad = 8;
  x.depth = depth;
  x.bytes_per_line = rowBytes;
  x.bits_per_pixel = bitsPerPixel;
  x.red_mask = format.redMask;
  x.green_mask = format.greenMask;
  x.blue_mask = format.blueMask;
  XInitImage(&x);
}

const XImage* FakeScreenSource::fetch() {
  ++fetches;
  released = 0;
  fetchedWidth = static_cast<uint64_t>(image->width);
  fetchedHeight = static_cast<uint64_t>(image->height);
  return refusing_ || lost_ ? nullptr : image.get();
}

void FakeScreenSource::paint(const std::vector<uint8_t>& rgb) {
  for (int y = 0; y < image->height; ++y) {
    for (int x = 0; x < image->width; ++x) {
      const uint8_t* p = &rgb[(static_cast<size_t>(y) * image->width + x) * 3];
      // Bytes 1, 2, 3 become pixel 0x010203.
      setPixel(x, y, (static_cast<unsigned long>(p[0]) << 16) | (p[1] << 8) | p[2]);
    }
  }
}

void FakeScreenSource::fill(unsigned long pixel) {
  for (int y = 0; y < image->height; ++y) {
    for (int x = 0; x < image->width; ++x) setPixel(x, y, pixel);
  }
}

void FakeScreenSource::randomize(uint32_t seed) {
  std::mt19937 random(seed);
  // Covers the row padding as well.
  for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
}

unsigned long FakeScreenSource::pixel(int x, int y) const { return XGetPixel(image.get(), x, y); }

void FakeScreenSource::setPixel(int x, int y, unsigned long value) {
  XPutPixel(image.get(), x, y, value);
}
