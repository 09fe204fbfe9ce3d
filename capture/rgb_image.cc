#include "capture/rgb_image.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <cstring>

#include "capture/background_md5.h"
#include "capture/png_writer.h"
#include "capture/ximage_conversion.h"

RgbImage::RgbImage(uint64_t width, uint64_t height, uint8_t fill)
    : pixels(new uint8_t[width * height * 3]), columns(width), rows(height) {
  std::memset(pixels.get(), fill, byteCount());
}

RgbImage::RgbImage(uint64_t width, uint64_t height, std::unique_ptr<uint8_t[]> adopted)
    : pixels(std::move(adopted)), columns(width), rows(height) {}

RgbImage::RgbImage(const XImage& image) : RgbImage(image, PixelStorage()) {}

RgbImage::RgbImage(const XImage& image, PixelStorage previous)
    : columns(static_cast<uint64_t>(image.width)), rows(static_cast<uint64_t>(image.height)) {
  const bool reuse =
      previous.bytes != nullptr && previous.width * previous.height * 3 >= byteCount();
  if (reuse) {
    pixels = std::move(previous.bytes);
  } else {
    pixels.reset(new uint8_t[byteCount()]);
  }
  if (image.depth != 16 && image.depth != 24 && image.depth != 32) {
    std::memset(pixels.get(), 0, byteCount());
    return;
  }
  const uint64_t rowBytes = columns * 3;
  int row = 0;
  uint64_t unchangedBytes = 0;
  if (reuse && previous.width == columns && previous.height == rows && !previous.digest.empty()) {
    bool changed = false;
    row = ConvertXImageUntilChanged(image, pixels.get(), &changed);
    if (!changed) {
      digest = std::move(previous.digest);
      checkpoints = std::move(previous.checkpoints);
      return;
    }
    unchangedBytes = static_cast<uint64_t>(row - 1) * rowBytes;
    checkpoints = std::move(previous.checkpoints);
  }
  pendingDigest =
      std::make_unique<BackgroundMd5>(pixels.get(), byteCount(), &checkpoints, unchangedBytes);
  BackgroundMd5& md5 = *pendingDigest;
  md5.advance(row * rowBytes);
  // Rows in batches of about 256 KiB: few hand-overs, and the digest is never far behind.
  const int batch =
      static_cast<int>(std::max<uint64_t>(1, (256 * 1024) / std::max<uint64_t>(1, rowBytes)));
  while (row < image.height) {
    const int count = std::min(batch, image.height - row);
    ConvertXImageRows(image, row, count, pixels.get());
    row += count;
    md5.advance(row * rowBytes);
  }
}

RgbImage::~RgbImage() = default;

PixelStorage RgbImage::releasePixels() {
  png.reset();     // it reads the pixels
  finishDigest();  // it reads them too, and the next grab may reuse it
  PixelStorage storage;
  storage.width = columns;
  storage.height = rows;
  storage.digest = std::move(digest);
  storage.checkpoints = std::move(checkpoints);
  storage.bytes = std::move(pixels);
  columns = 0;
  rows = 0;
  digest.clear();
  checkpoints = Md5Checkpoints();
  return storage;
}

void RgbImage::finishDigest() const {
  if (pendingDigest == nullptr) return;
  digest = pendingDigest->finish();
  pendingDigest.reset();
}

std::string RgbImage::md5String() const {
  finishDigest();
  if (digest.empty()) digest = Md5DigestTextOf(pixels.get(), byteCount());
  return digest;
}

bool RgbImage::toPng(const uint8_t** bytes, uint64_t* size) {
  *bytes = nullptr;
  *size = 0;
  png = std::make_unique<PngWriter>(view());
  if (!png->write()) return false;
  *bytes = png->buffer();
  *size = png->size();
  return true;
}

bool RgbImage::movePng(std::string* bytes, bool logFailure) {
  bytes->clear();
  png = std::make_unique<PngWriter>(view());
  png->setLogsFailure(logFailure);
  if (!png->write()) return false;
  *bytes = png->releaseBytes();
  return true;
}
