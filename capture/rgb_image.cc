#include "capture/rgb_image.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "capture/md5_context.h"
#include "capture/png_writer.h"
#include "capture/ximage_conversion.h"

RgbImage::RgbImage(uint64_t width, uint64_t height, uint8_t fill)
    : pixels(new uint8_t[width * height * 3]), columns(width), rows(height) {
  std::memset(pixels.get(), fill, byteCount());
}

RgbImage::RgbImage(uint64_t width, uint64_t height, std::unique_ptr<uint8_t[]> adopted)
    : pixels(std::move(adopted)), columns(width), rows(height) {}

RgbImage::RgbImage(const XImage& image) : RgbImage(image, nullptr, 0) {}

RgbImage::RgbImage(const XImage& image, std::unique_ptr<uint8_t[]> storage, uint64_t storageBytes)
    : columns(static_cast<uint64_t>(image.width)), rows(static_cast<uint64_t>(image.height)) {
  if (storage != nullptr && storageBytes >= byteCount()) {
    pixels = std::move(storage);
  } else {
    pixels.reset(new uint8_t[byteCount()]);
  }
  if (image.depth == 16 || image.depth == 24 || image.depth == 32) {
    ConvertXImage(image, pixels.get());
  } else {
    std::memset(pixels.get(), 0, byteCount());
  }
}

RgbImage::~RgbImage() = default;

std::unique_ptr<uint8_t[]> RgbImage::releasePixels() {
  png.reset();  // it reads the pixels
  columns = 0;
  rows = 0;
  return std::move(pixels);
}

std::string RgbImage::md5String() const {
  Md5Context context;
  // The digest takes signed 32-bit counts; feed larger images in pieces.
  const uint64_t kPiece = uint64_t{1} << 30;
  for (uint64_t offset = 0; offset < byteCount(); offset += kPiece) {
    const uint64_t length = std::min(kPiece, byteCount() - offset);
    context.md5Append(pixels.get() + offset, static_cast<int32_t>(length));
  }
  uint8_t digest[16];
  context.md5Finish(digest);

  char text[35] = "0x";
  for (int i = 0; i < 16; ++i) std::snprintf(text + 2 + 2 * i, 3, "%02x", digest[i]);
  return std::string(text, 34);
}

bool RgbImage::toPng(const uint8_t** bytes, uint64_t* size) {
  *bytes = nullptr;
  *size = 0;
  png = std::make_unique<PngWriter>(*this);
  if (!png->write(0)) return false;
  *bytes = png->buffer();
  *size = png->size();
  return true;
}

bool RgbImage::movePng(std::string* bytes) {
  bytes->clear();
  png = std::make_unique<PngWriter>(*this);
  if (!png->write(0)) return false;
  *bytes = png->releaseBytes();
  return true;
}
