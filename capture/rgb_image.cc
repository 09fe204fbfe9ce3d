/*
 * Holds packed pixels, either filled here or adopted, and derives an MD5 text or a PNG from them
 * on request.
 */
#include "capture/rgb_image.h"

#include <cstring>

#include "capture/md5_context.h"
#include "capture/png_writer.h"

RgbImage::RgbImage(uint64_t width, uint64_t height, uint8_t fill)
    : pixels(new uint8_t[width * height * 3]), columns(width), rows(height) {
  std::memset(pixels.get(), fill, byteCount());
}

RgbImage::RgbImage(uint64_t width, uint64_t height, std::unique_ptr<uint8_t[]> adopted)
    : pixels(std::move(adopted)), columns(width), rows(height) {}

RgbImage::~RgbImage() = default;

std::string RgbImage::md5String() const { return Md5DigestTextOf(pixels.get(), byteCount()); }

bool RgbImage::toPng(const uint8_t** bytes, uint64_t* size) {
  *bytes = nullptr;
  *size = 0;
  // Replacing the writer frees the bytes an earlier call handed out, so those pointers end here,
  // even if this encoding fails.
  png = std::make_unique<PngWriter>(view());
  if (!png->write()) return false;
  *bytes = png->buffer();
  *size = png->size();
  return true;
}
