#ifndef ZDV_CAPTURE_RGB_IMAGE_H_
#define ZDV_CAPTURE_RGB_IMAGE_H_

#include <cstdint>
#include <memory>
#include <string>

#include "capture/background_md5.h"
#include "capture/pixel_view.h"

class PngWriter;

// The pixel storage of an image handed on to the next grab of the same screen, with what it
// still holds: the next grab converts into it, and finds out on the way whether anything
// changed.
struct PixelStorage {
  std::unique_ptr<uint8_t[]> bytes;  // width * height * 3 of them
  uint64_t width = 0;
  uint64_t height = 0;
  std::string digest;          // digest text of the bytes held; empty when it was never taken
  Md5Checkpoints checkpoints;  // of the digest, when it was taken during a grab
};
// Xlib's image type, declared here so that users of RgbImage need not see Xlib's macros.
typedef struct _XImage XImage;

// A 24-bit image: three bytes per pixel (red, green, blue), rows top to bottom, no padding.
// The pixels never change after construction. Owns its PNG writer once encoded.
class RgbImage {
 public:
  // Every byte set to fill.
  RgbImage(uint64_t width, uint64_t height, uint8_t fill);
  // Adopts width * height * 3 bytes of pixels.
  RgbImage(uint64_t width, uint64_t height, std::unique_ptr<uint8_t[]> pixels);
  // The pixels of a grabbed ZPixmap image, converted by its depth and byte order
  // (capture/ximage_conversion.h); an unsupported depth gives zeros.
  explicit RgbImage(const XImage& image);
  // As above, converting into the storage of the previous grab when it is large enough (else
  // into a new allocation), so that a grab does not pay a page fault for every 4 KiB of a
  // fresh screen-sized buffer. The digest is taken during the conversion and may still be in
  // progress when the constructor returns (md5String waits for it), so that a caller can
  // encode the pixels meanwhile. When the storage held an image of the same size whose digest
  // was taken, the rows down to the first that differs are not digested again: with none
  // differing, the old digest is the new one.
  RgbImage(const XImage& image, PixelStorage previous);
  virtual ~RgbImage();
  RgbImage(const RgbImage&) = delete;
  RgbImage& operator=(const RgbImage&) = delete;

  const uint8_t* data() const { return pixels.get(); }
  uint64_t width() const { return columns; }
  uint64_t height() const { return rows; }
  uint64_t byteCount() const { return columns * rows * 3; }
  PixelView view() const { return PixelView(pixels.get(), columns, rows); }

  // Hands the pixel storage to the caller for reuse; the image is then empty (0 x 0).
  PixelStorage releasePixels();

  // "0x" and 32 lowercase hexadecimal digits: the MD5 of all pixel bytes. Taken once; the
  // pixels never change. Not to be called from two threads at once.
  std::string md5String() const;

  // Encodes the image as PNG once and hands out the bytes, which stay owned by the image.
  // On failure both outputs are null and 0.
  bool toPng(const uint8_t** bytes, uint64_t* size);
  // Encodes as toPng does, but moves the bytes into *bytes (replacing what it held): for the
  // screenshot response, which would otherwise copy them. The image keeps none of them. On
  // failure *bytes is empty. Unless logFailure, a failure is not logged (PngWriter).
  bool movePng(std::string* bytes, bool logFailure = true);

 private:
  void finishDigest() const;

  std::unique_ptr<uint8_t[]> pixels;
  uint64_t columns;
  uint64_t rows;
  std::unique_ptr<PngWriter> png;
  mutable std::string digest;  // empty until taken
  Md5Checkpoints checkpoints;  // of a digest taken during a grab
  // A grab's digest still being taken; declared last, so it ends before what it reads.
  mutable std::unique_ptr<BackgroundMd5> pendingDigest;
};

#endif  // ZDV_CAPTURE_RGB_IMAGE_H_
