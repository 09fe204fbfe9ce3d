#include "capture/grab_session.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <cstring>

#include "capture/helper_threads.h"
#include "capture/png_writer.h"
#include "capture/ximage_conversion.h"
#include "log/logger.h"
#include "log/shared_helpers.h"

namespace {

// Rows are handed to the digest in batches of about this many bytes: few hand-overs, and the
// digest is never far behind the conversion.
constexpr uint64_t kBatchBytes = 256 * 1024;

// Threads that convert a grab's lower rows while the calling thread converts the top ones.
constexpr int kMaxConversionHelpers = 3;

// Rows [first, first + count) of an image to convert into rgb (row 0's address).
struct RowRun {
  const XImage* image;
  int first;
  int count;
  uint8_t* rgb;
};

void* ConvertRun(void* run) {
  const auto* rows = static_cast<const RowRun*>(run);
  if (rows->count > 0) ConvertXImageRows(*rows->image, rows->first, rows->count, rows->rgb);
  return nullptr;
}

bool Convertible(const XImage& image) {
  return image.depth == 16 || image.depth == 24 || image.depth == 32;
}

}  // namespace

GrabSession::GrabSession(std::unique_ptr<ScreenSource> source) : source(std::move(source)) {}

GrabSession::~GrabSession() = default;

bool GrabSession::grab(bool encodeAhead) {
  // Both read the pixels about to be overwritten.
  finishDigest();
  pendingPng.reset();
  pngFinished = false;
  png.clear();
  held = false;
  convertedFetchBytes.store(0);
  const XImage* image = source->fetch();
  if (image == nullptr) return false;
  makeRoom(static_cast<uint64_t>(image->width), static_cast<uint64_t>(image->height));
  fetchRowBytes = static_cast<uint64_t>(std::max(0, image->bytes_per_line));
  held = true;
  convert(*image, encodeAhead);
  return true;
}

void GrabSession::makeRoom(uint64_t width, uint64_t height) {
  // The last digest and its checkpoints describe the pixels only if they are of this size.
  if (width != columns || height != rows) {
    digestText.clear();
    checkpoints = Md5Checkpoints();
  }
  const uint64_t bytes = width * height * 3;
  if (capacity < bytes) {
    storage.reset(new uint8_t[bytes]);
    capacity = bytes;
  }
  columns = width;
  rows = height;
}

void GrabSession::convert(const XImage& image, bool encodeAhead) {
  uint8_t* rgb = storage.get();
  const uint64_t bytes = columns * rows * 3;
  if (bytes == 0) {  // no pixels: every such grab is the same, and so is its digest
    if (encodeAhead) startPng();
    announce(rows);
    return;
  }
  if (!Convertible(image)) {
    std::memset(rgb, 0, bytes);
    digestText.clear();
    if (encodeAhead) startPng();
    announce(rows);
    return;
  }
  const uint64_t rowBytes = columns * 3;
  int row = 0;
  uint64_t unchangedBytes = 0;
  if (!digestText.empty()) {
    bool changed = false;
    row = ConvertXImageUntilChanged(image, rgb, &changed);
    if (!changed) {  // the digest held is the new one
      if (encodeAhead) startPng();
      announce(rows);
      return;
    }
    unchangedBytes = static_cast<uint64_t>(row - 1) * rowBytes;
    digestText.clear();
  }
  pendingDigest = std::make_unique<Md5Stream>(rgb, bytes, &checkpoints, unchangedBytes);
  const bool digestOnWorker = UsableCores() >= 2 && pendingDigest->startWorker();
  // The digest is the part of a changed grab that cannot be shared out: while it runs on a
  // worker, the PNG leaves it a core of its own rather than slow it down by taking turns.
  if (encodeAhead) {
    startPng(digestOnWorker ? std::min(PngStream::defaultThreads(), std::max(1, UsableCores() - 1))
                            : PngStream::defaultThreads());
  }
  announce(static_cast<uint64_t>(row));

  // With a PNG to make, the rows below the first part are converted on helpers meanwhile, so
  // that the last PNG bands start sooner; the digest follows the rows in order either way.
  const int remaining = image.height - row;
  const int parts =
      pendingPng == nullptr ? 1 : 1 + std::clamp(UsableCores() - 2, 0, kMaxConversionHelpers);
  const int partRows = (remaining + parts - 1) / std::max(1, parts);
  RowRun runs[kMaxConversionHelpers];
  HelperThreads helpers;
  for (int i = 0; i + 1 < parts; ++i) {
    const int first = std::min(image.height, row + (i + 1) * partRows);
    runs[i] = {&image, first, std::min(partRows, image.height - first), rgb};
    helpers.start(&ConvertRun, &runs[i]);
  }
  const int batch =
      static_cast<int>(std::max<uint64_t>(1, kBatchBytes / std::max<uint64_t>(1, rowBytes)));
  const int firstPartEnd = std::min(image.height, row + partRows);
  while (row < firstPartEnd) {
    const int count = std::min(batch, firstPartEnd - row);
    ConvertXImageRows(image, row, count, rgb);
    row += count;
    announce(static_cast<uint64_t>(row));
  }
  for (int i = 0; i + 1 < parts; ++i) {
    helpers.join(static_cast<size_t>(i));
    announce(static_cast<uint64_t>(runs[i].first + runs[i].count));
  }
}

void GrabSession::startPng(int threads) {
  pendingPng = std::make_unique<PngStream>(pixels(), threads);
  // What the source holds of the fetch is not read again once converted: it is given back as
  // far as the PNG may grow, rows converted first, so that the two never add up, while a small
  // PNG on few threads leaves most of it mapped and saves the next fetch mapping it again.
  ScreenSource* fetched = source.get();
  const std::atomic<uint64_t>* converted = &convertedFetchBytes;
  pendingPng->reportGrowth(
      [fetched, converted](uint64_t wanted) { fetched->release(wanted, converted->load()); });
}

void GrabSession::announce(uint64_t finalRows) {
  // Before the PNG learns of the rows, which may give back the fetch's memory behind them.
  convertedFetchBytes.store(finalRows * fetchRowBytes);
  if (pendingDigest != nullptr) pendingDigest->advance(finalRows * columns * 3);
  if (pendingPng != nullptr) pendingPng->rowsReady(finalRows);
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
  // The PNG started with the grab is wanted too: this thread deflates its bands while the
  // digest is taken rather than wait for it idle.
  finishPng();
  finishDigest();
  if (digestText.empty()) digestText = Md5DigestTextOf(storage.get(), columns * rows * 3);
  return digestText;
}

void GrabSession::finishPng() {
  if (pendingPng == nullptr) return;
  pngMade = pendingPng->finish(&png);
  pendingPng.reset();
  pngFinished = true;
}

bool GrabSession::encode(std::string* out) {
  out->clear();
  if (!held) return false;
  if (!pngFinished && pendingPng == nullptr) {
    startPng();
    pendingPng->rowsReady(rows);
  }
  finishPng();
  pngFinished = false;
  *out = std::move(png);
  png.clear();
  if (!pngMade) Logger::instance().log(WARNING, kPngFailure);
  return pngMade;
}
