#include "capture/grab_session.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <cstring>

#include "capture/png_writer.h"
#include "capture/ximage_conversion.h"
#include "log/logger.h"
#include "log/shared_helpers.h"

namespace {

// Rows are handed to the digest in batches of about this many bytes: few hand-overs, and the
// digest is never far behind the conversion.
constexpr uint64_t kBatchBytes = 256 * 1024;

bool Convertible(const XImage& image) {
  return image.depth == 16 || image.depth == 24 || image.depth == 32;
}

}  // namespace

GrabSession::GrabSession(std::unique_ptr<ScreenSource> source) : source(std::move(source)) {}

GrabSession::~GrabSession() = default;

bool GrabSession::grab(bool encodeAhead) {
  // The digest of the last grab reads the pixels about to be overwritten.
  finishDigest();
  held = false;
  encodedAhead = false;
  pngAhead.clear();
  const XImage* image = source->fetch();
  if (image == nullptr) return false;
  convert(*image);
  held = true;
  if (encodeAhead) {
    encodedAhead = true;
    pngMade = encodeNow(&pngAhead);
  }
  return true;
}

void GrabSession::convert(const XImage& image) {
  const auto width = static_cast<uint64_t>(image.width);
  const auto height = static_cast<uint64_t>(image.height);
  const uint64_t bytes = width * height * 3;
  // The last digest and its checkpoints describe the pixels only if they are of this size.
  const bool sameSize = width == columns && height == rows;
  if (!sameSize) {
    digestText.clear();
    checkpoints = Md5Checkpoints();
  }
  if (capacity < bytes) {
    storage.reset(new uint8_t[bytes]);
    capacity = bytes;
  }
  columns = width;
  rows = height;
  uint8_t* rgb = storage.get();
  if (!Convertible(image)) {
    std::memset(rgb, 0, bytes);
    digestText.clear();
    return;
  }

  const uint64_t rowBytes = width * 3;
  int row = 0;
  uint64_t unchangedBytes = 0;
  if (!digestText.empty()) {
    bool changed = false;
    row = ConvertXImageUntilChanged(image, rgb, &changed);
    if (!changed) return;  // the digest held is the new one
    unchangedBytes = static_cast<uint64_t>(row - 1) * rowBytes;
    digestText.clear();
  }
  pendingDigest = std::make_unique<Md5Stream>(rgb, bytes, &checkpoints, unchangedBytes);
  if (UsableCores() >= 2) pendingDigest->startWorker();
  pendingDigest->advance(row * rowBytes);
  const int batch =
      static_cast<int>(std::max<uint64_t>(1, kBatchBytes / std::max<uint64_t>(1, rowBytes)));
  while (row < image.height) {
    const int count = std::min(batch, image.height - row);
    ConvertXImageRows(image, row, count, rgb);
    row += count;
    pendingDigest->advance(row * rowBytes);
  }
}

PixelView GrabSession::pixels() const {
  return held ? PixelView(storage.get(), columns, rows) : PixelView(nullptr, 0, 0);
}

void GrabSession::finishDigest() {
  if (pendingDigest == nullptr) return;
  digestText = pendingDigest->finish();
  pendingDigest.reset();
}

std::string GrabSession::digest() {
  if (!held) return "";
  finishDigest();
  if (digestText.empty()) digestText = Md5DigestTextOf(storage.get(), columns * rows * 3);
  return digestText;
}

bool GrabSession::encode(std::string* png) {
  png->clear();
  if (!held) return false;
  bool made;
  if (encodedAhead) {
    encodedAhead = false;
    made = pngMade;
    *png = std::move(pngAhead);
  } else {
    made = encodeNow(png);
  }
  if (!made) Logger::instance().log(WARNING, kPngFailure);
  return made;
}

bool GrabSession::encodeNow(std::string* png) {
  // What the source holds of the fetch is no longer needed: it leaves room for the PNG.
  source->release();
  PngWriter writer(pixels());
  writer.setLogsFailure(false);
  if (!writer.write()) return false;
  *png = writer.releaseBytes();
  return true;
}
