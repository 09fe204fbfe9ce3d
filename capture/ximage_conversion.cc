#include "capture/ximage_conversion.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstring>
#include <memory>

namespace {

void PutMasked(const PixelFormat& format, uint32_t p, uint8_t* out) {
  out[0] = format.red().of(p);
  out[1] = format.green().of(p);
  out[2] = format.blue().of(p);
}

void PutIndexed(const PixelFormat& format, uint32_t p, uint8_t* out) {
  const uint32_t color = format.color(p);
  out[0] = static_cast<uint8_t>(color >> 16);
  out[1] = static_cast<uint8_t>(color >> 8);
  out[2] = static_cast<uint8_t>(color);
}

const uint8_t* RowStart(const XImage& image, int y) {
  return reinterpret_cast<const uint8_t*>(image.data) +
         static_cast<int64_t>(y) * image.bytes_per_line;
}

// 32 bits per pixel with each channel a whole byte of the value: bytes are copied from the
// offsets R, G, B within the pixel's four bytes in memory.
template <int R, int G, int B>
void ConvertByteChannelsRow(const XImage& image, const PixelFormat&, int y, uint8_t* rgb) {
  const uint8_t* in = RowStart(image, y);
  const int width = image.width;
  for (int x = 0; x < width; ++x, in += 4, rgb += 3) {
    rgb[0] = in[R];
    rgb[1] = in[G];
    rgb[2] = in[B];
  }
}

// The value of a pixel of Bytes bytes in memory, in the image's byte order, as XGetPixel gives
// it save for the bits above the depth, which neither the masks nor the colour table read.
template <int Bytes, bool MsbFirst>
uint32_t ReadPixel(const uint8_t* in) {
  uint32_t p = 0;
  for (int i = 0; i < Bytes; ++i) {
    p |= static_cast<uint32_t>(in[i]) << (8 * (MsbFirst ? Bytes - 1 - i : i));
  }
  return p;
}

template <int Bytes, bool MsbFirst, bool Indexed>
void ConvertDirectRow(const XImage& image, const PixelFormat& format, int y, uint8_t* rgb) {
  const uint8_t* in = RowStart(image, y);
  const int width = image.width;
  for (int x = 0; x < width; ++x, in += Bytes, rgb += 3) {
    const uint32_t p = ReadPixel<Bytes, MsbFirst>(in);
    if (Indexed) {
      PutIndexed(format, p, rgb);
    } else {
      PutMasked(format, p, rgb);
    }
  }
}

void ConvertPerPixelRow(const XImage& image, const PixelFormat& format, int y, uint8_t* rgb) {
  // XGetPixel takes a non-const image but does not change it.
  XImage* source = const_cast<XImage*>(&image);
  for (int x = 0; x < image.width; ++x, rgb += 3) {
    const auto p = static_cast<uint32_t>(XGetPixel(source, x, y));
    if (format.indexed()) {
      PutIndexed(format, p, rgb);
    } else {
      PutMasked(format, p, rgb);
    }
  }
}

using RowConverter = void (*)(const XImage&, const PixelFormat&, int, uint8_t*);

// For 32-bit pixels whose channels are whole bytes: the copying loop of their offsets in
// memory, or null.
RowConverter ByteChannelsConverter(const XImage& image, const PixelFormat& format) {
  if (format.indexed()) return nullptr;
  int bytes[3];
  const PixelFormat::Channel* channels[3] = {&format.red(), &format.green(), &format.blue()};
  for (int c = 0; c < 3; ++c) {
    bytes[c] = -1;
    for (int b = 0; b < 4; ++b) {
      if (channels[c]->isByte(b)) bytes[c] = image.byte_order == MSBFirst ? 3 - b : b;
    }
  }
  // The layouts screens have: RGB and BGR, either byte order.
  if (bytes[0] == 2 && bytes[1] == 1 && bytes[2] == 0) return &ConvertByteChannelsRow<2, 1, 0>;
  if (bytes[0] == 0 && bytes[1] == 1 && bytes[2] == 2) return &ConvertByteChannelsRow<0, 1, 2>;
  if (bytes[0] == 1 && bytes[1] == 2 && bytes[2] == 3) return &ConvertByteChannelsRow<1, 2, 3>;
  if (bytes[0] == 3 && bytes[1] == 2 && bytes[2] == 1) return &ConvertByteChannelsRow<3, 2, 1>;
  return nullptr;
}

template <int Bytes>
RowConverter DirectConverter(const XImage& image, const PixelFormat& format) {
  const bool msbFirst = image.byte_order == MSBFirst;
  if (format.indexed()) {
    return msbFirst ? &ConvertDirectRow<Bytes, true, true> : &ConvertDirectRow<Bytes, false, true>;
  }
  return msbFirst ? &ConvertDirectRow<Bytes, true, false> : &ConvertDirectRow<Bytes, false, false>;
}

RowConverter ConverterFor(const XImage& image, const PixelFormat& format) {
  const bool known =
      image.format == ZPixmap && (image.byte_order == LSBFirst || image.byte_order == MSBFirst);
  if (!known) return &ConvertPerPixelRow;
  switch (image.bits_per_pixel) {
    case 8:
      return DirectConverter<1>(image, format);
    case 16:
      return DirectConverter<2>(image, format);
    case 24:
      return DirectConverter<3>(image, format);
    case 32: {
      const RowConverter copying = ByteChannelsConverter(image, format);
      return copying != nullptr ? copying : DirectConverter<4>(image, format);
    }
    default:
      return &ConvertPerPixelRow;
  }
}

uint64_t RowBytes(const XImage& image) { return static_cast<uint64_t>(image.width) * 3; }

}  // namespace

void ConvertXImagePerPixel(const XImage& image, const PixelFormat& format, uint8_t* rgb) {
  for (int y = 0; y < image.height; ++y) {
    ConvertPerPixelRow(image, format, y, rgb + y * RowBytes(image));
  }
}

void ConvertXImage(const XImage& image, const PixelFormat& format, uint8_t* rgb) {
  ConvertXImageRows(image, format, 0, image.height, rgb);
}

void ConvertXImageRows(const XImage& image, const PixelFormat& format, int firstRow, int rowCount,
                       uint8_t* rgb) {
  const RowConverter convert = ConverterFor(image, format);
  const uint64_t rowBytes = RowBytes(image);
  for (int y = firstRow; y < firstRow + rowCount; ++y)
    convert(image, format, y, rgb + y * rowBytes);
}

int ConvertXImageUntilChanged(const XImage& image, const PixelFormat& format, uint8_t* rgb,
                              bool* changed) {
  *changed = false;
  const RowConverter convert = ConverterFor(image, format);
  const uint64_t rowBytes = RowBytes(image);
  // One row at a time through a buffer that stays in cache: the comparison then costs about
  // what writing the row would.
  std::unique_ptr<uint8_t[]> row(new uint8_t[rowBytes]);
  for (int y = 0; y < image.height; ++y) {
    uint8_t* held = rgb + y * rowBytes;
    convert(image, format, y, row.get());
    if (std::memcmp(row.get(), held, rowBytes) != 0) {
      std::memcpy(held, row.get(), rowBytes);
      *changed = true;
      return y + 1;
    }
  }
  return image.height;
}
