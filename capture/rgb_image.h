#ifndef ZDV_CAPTURE_RGB_IMAGE_H_
#define ZDV_CAPTURE_RGB_IMAGE_H_

#include <cstdint>
#include <memory>
#include <string>

#include "capture/pixel_view.h"

class PngWriter;

// A 24-bit image: three bytes per pixel (red, green, blue), rows top to bottom, no padding.
// The pixels never change after construction. Owns its PNG writer once encoded.
class RgbImage {
 public:
  // Every byte set to fill.
  RgbImage(uint64_t width, uint64_t height, uint8_t fill);
  // Adopts width * height * 3 bytes of pixels.
  RgbImage(uint64_t width, uint64_t height, std::unique_ptr<uint8_t[]> pixels);
  virtual ~RgbImage();
  RgbImage(const RgbImage&) = delete;
  RgbImage& operator=(const RgbImage&) = delete;

  const uint8_t* data() const { return pixels.get(); }
  uint64_t width() const { return columns; }
  uint64_t height() const { return rows; }
  uint64_t byteCount() const { return columns * rows * 3; }
  PixelView view() const { return PixelView(pixels.get(), columns, rows); }

  // "0x" and 32 lowercase hexadecimal digits: the MD5 of all pixel bytes.
  std::string md5String() const;

  // Encodes the image as PNG once and hands out the bytes, which stay owned by the image.
  // On failure both outputs are null and 0.
  bool toPng(const uint8_t** bytes, uint64_t* size);

 private:
  std::unique_ptr<uint8_t[]> pixels;
  uint64_t columns;
  uint64_t rows;
  std::unique_ptr<PngWriter> png;
};

#endif  // ZDV_CAPTURE_RGB_IMAGE_H_
