#ifndef ZDV_CAPTURE_PIXEL_VIEW_H_
#define ZDV_CAPTURE_PIXEL_VIEW_H_

#include <cstdint>

// A read-only view of 24-bit pixels: three bytes per pixel (red, green, blue), rows top to
// bottom, no padding between rows. It borrows the bytes: whoever hands out a view keeps them
// alive and unchanged for as long as the view is used.
class PixelView {
 public:
  PixelView(const uint8_t* bytes, uint64_t width, uint64_t height)
      : bytes(bytes), columns(width), rows(height) {}

  const uint8_t* data() const { return bytes; }
  uint64_t width() const { return columns; }
  uint64_t height() const { return rows; }
  uint64_t byteCount() const { return columns * rows * 3; }

 private:
  const uint8_t* bytes;
  uint64_t columns;
  uint64_t rows;
};

#endif  // ZDV_CAPTURE_PIXEL_VIEW_H_
