#include "capture/ximage_conversion.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstring>
#include <memory>

namespace {

uint32_t SwapFourBytes(uint32_t p) {
  return (p >> 24) | ((p >> 8) & 0xff00) | ((p << 8) & 0xff0000) | (p << 24);
}

uint32_t SwapLowTwoBytes(uint32_t p) { return ((p >> 8) & 0xff) | ((p & 0xff) << 8); }

void PutRgb24(uint32_t p, uint8_t* out) {
  out[0] = static_cast<uint8_t>(p >> 16);
  out[1] = static_cast<uint8_t>(p >> 8);
  out[2] = static_cast<uint8_t>(p);
}

void PutRgb16(uint32_t p, uint8_t* out) {
  const uint32_t r = (p >> 11) & 0x1f;
  const uint32_t g = (p >> 5) & 0x3f;
  const uint32_t b = p & 0x1f;
  out[0] = static_cast<uint8_t>((r << 3) | (r >> 2));
  out[1] = static_cast<uint8_t>((g << 2) | (g >> 4));
  out[2] = static_cast<uint8_t>((b << 3) | (b >> 2));
}

// 32 bits per pixel, depth 24 or 32. XGetPixel assembles the four bytes a0..a3 of a pixel in
// the image's byte order and, below depth 32, keeps only the low depth bits. Followed by the
// byte-order rule above, both orders therefore take R, G, B from a2, a1, a0, except that the
// MSBFirst depth-24 value has lost the byte that blue would come from.
bool IsDirect32(const XImage& image) {
  return image.format == ZPixmap && image.bits_per_pixel == 32 &&
         (image.depth == 24 || image.depth == 32) &&
         (image.byte_order == LSBFirst || image.byte_order == MSBFirst);
}

void ConvertDirect32Row(const XImage& image, int y, uint8_t* rgb) {
  const uint8_t* in =
      reinterpret_cast<const uint8_t*>(image.data) + static_cast<int64_t>(y) * image.bytes_per_line;
  const int width = image.width;
  if (image.byte_order == MSBFirst && image.depth == 24) {
    for (int x = 0; x < width; ++x, in += 4, rgb += 3) {
      rgb[0] = in[2];
      rgb[1] = in[1];
      rgb[2] = 0;
    }
  } else {
    for (int x = 0; x < width; ++x, in += 4, rgb += 3) {
      rgb[0] = in[2];
      rgb[1] = in[1];
      rgb[2] = in[0];
    }
  }
}

void ConvertPerPixelRow(const XImage& image, int y, uint8_t* rgb) {
  // XGetPixel takes a non-const image but does not change it.
  XImage* source = const_cast<XImage*>(&image);
  const bool msbFirst = image.byte_order == MSBFirst;
  if (image.depth == 24 || image.depth == 32) {
    for (int x = 0; x < image.width; ++x, rgb += 3) {
      const auto p = static_cast<uint32_t>(XGetPixel(source, x, y));
      PutRgb24(msbFirst ? SwapFourBytes(p) : p, rgb);
    }
  } else if (image.depth == 16) {
    for (int x = 0; x < image.width; ++x, rgb += 3) {
      const auto p = static_cast<uint32_t>(XGetPixel(source, x, y));
      PutRgb16(msbFirst ? SwapLowTwoBytes(p) : p, rgb);
    }
  }
}

using RowConverter = void (*)(const XImage&, int, uint8_t*);

RowConverter ConverterFor(const XImage& image) {
  return IsDirect32(image) ? &ConvertDirect32Row : &ConvertPerPixelRow;
}

uint64_t RowBytes(const XImage& image) { return static_cast<uint64_t>(image.width) * 3; }

}  // namespace

void ConvertXImagePerPixel(const XImage& image, uint8_t* rgb) {
  for (int y = 0; y < image.height; ++y) ConvertPerPixelRow(image, y, rgb + y * RowBytes(image));
}

void ConvertXImage(const XImage& image, uint8_t* rgb) {
  ConvertXImageRows(image, 0, image.height, rgb);
}

void ConvertXImageRows(const XImage& image, int firstRow, int rowCount, uint8_t* rgb) {
  const RowConverter convert = ConverterFor(image);
  const uint64_t rowBytes = RowBytes(image);
  for (int y = firstRow; y < firstRow + rowCount; ++y) convert(image, y, rgb + y * rowBytes);
}

int ConvertXImageUntilChanged(const XImage& image, uint8_t* rgb, bool* changed) {
  *changed = false;
  const RowConverter convert = ConverterFor(image);
  const uint64_t rowBytes = RowBytes(image);
  // One row at a time through a buffer that stays in cache: the comparison then costs about
  // what writing the row would.
  std::unique_ptr<uint8_t[]> row(new uint8_t[rowBytes]);
  for (int y = 0; y < image.height; ++y) {
    uint8_t* held = rgb + y * rowBytes;
    convert(image, y, row.get());
    if (std::memcmp(row.get(), held, rowBytes) != 0) {
      std::memcpy(held, row.get(), rowBytes);
      *changed = true;
      return y + 1;
    }
  }
  return image.height;
}
