#include "capture/grab_session.h"

#include <X11/Xlib.h>

#include <algorithm>

#include "capture/conversion_batches.h"
#include "capture/helper_threads.h"
#include "capture/md5_stream.h"
#include "capture/png_writer.h"
#include "capture/ximage_conversion.h"
#include "log/logger.h"
#include "log/shared_helpers.h"

namespace {

// Rows are converted and digested in batches of about this many bytes: the first batch, which
// this thread converts before it can digest anything, is short, and the PNG learns of new rows
// between every two batches.
constexpr uint64_t kBatchBytes = uint64_t{256} * 1024;

// Threads that convert a grab's rows ahead of the digest, which this thread takes.
constexpr int kMaxConversionHelpers = 3;

}  // namespace

GrabSession::GrabSession(std::unique_ptr<ScreenSource> source) : source(std::move(source)) {}

GrabSession::~GrabSession() = default;

bool GrabSession::grab(bool encodeAhead) {
  // The PNG reads the pixels about to be overwritten.
  pendingPng.reset();
  // Helpers of the last conversion that started too late to find a batch end here, off the
  // path of the last response.
  conversionHelpers.reset();
  conversion.reset();
  pngFinished = false;
  png.clear();
  held = false;
  refusedFormat = false;
  convertedFetchBytes.store(0);
  const XImage* image = source->fetch();
  if (image == nullptr) return false;
  // A picture made up for pixels that cannot be read would be taken for the screen.
  const PixelFormat& format = source->pixelFormat();
  if (!format.convertible()) {
    refusedFormat = true;
    return false;
  }
  makeRoom(static_cast<uint64_t>(image->width), static_cast<uint64_t>(image->height));
  fetchRowBytes = static_cast<uint64_t>(std::max(0, image->bytes_per_line));
  held = true;
  convert(*image, format, encodeAhead);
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

void GrabSession::convert(const XImage& image, const PixelFormat& format, bool encodeAhead) {
  uint8_t* rgb = storage.get();
  const uint64_t bytes = columns * rows * 3;
  if (bytes == 0) {  // no pixels: every such grab is the same, and so is its digest
    if (encodeAhead) startPng();
    announce(rows);
    return;
  }
  const uint64_t rowBytes = columns * 3;
  int row = 0;
  uint64_t unchangedBytes = 0;
  if (!digestText.empty()) {
    bool changed = false;
    row = ConvertXImageUntilChanged(image, format, rgb, &changed);
    if (!changed) {  // the digest held is the new one
      if (encodeAhead) startPng();
      announce(rows);
      return;
    }
    unchangedBytes = static_cast<uint64_t>(row - 1) * rowBytes;
    digestText.clear();
  }
  // The digest is the part of a changed grab that cannot be shared out. It runs here, on a
  // thread that runs already (a thread being started may wait milliseconds for a processor),
  // while helpers convert the rows ahead of it. The PNG's workers, one fewer than its threads
  // (this thread, which deflates bands once the digest is taken, is the last), leave it a core
  // of its own rather than slow it down by taking turns.
  Md5Stream md5(rgb, bytes, &checkpoints, unchangedBytes);
  if (encodeAhead) startPng();
  announce(static_cast<uint64_t>(row));
  md5.advance(static_cast<uint64_t>(row) * rowBytes);
  const int batchRows =
      static_cast<int>(std::max<uint64_t>(1, kBatchBytes / std::max<uint64_t>(1, rowBytes)));
  conversion = std::make_unique<ConversionBatches>(image, format, row, batchRows, rgb);
  conversionHelpers = std::make_unique<HelperThreads>();
  const int helpers = std::min(conversion->count() - 1, UsableCores() - 1);
  for (int i = 0; i < std::min(helpers, kMaxConversionHelpers); ++i) {
    conversionHelpers->start(&ConversionBatches::helperMain, conversion.get());
  }
  while (!conversion->taken()) {
    const int inOrder = conversion->takeNext();
    // The PNG's workers deflate the rows while this thread digests.
    announce(static_cast<uint64_t>(conversion->convertedRows()));
    md5.advance(static_cast<uint64_t>(inOrder) * rowBytes);
  }
  digestText = md5.finish();
}

void GrabSession::startPng() {
  pendingPng = std::make_unique<PngStream>(pixels());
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
  if (pendingPng != nullptr) pendingPng->rowsReady(finalRows);
}

PixelView GrabSession::pixels() const {
  return held ? PixelView(storage.get(), columns, rows) : PixelView(nullptr, 0, 0);
}

std::string GrabSession::digest() {
  if (!held) return "";
  // The PNG started with the grab is wanted too, bar a blank screen's: this thread deflates
  // its last bands now, so that once the digest is known nothing reads the grab any more, nor
  // gives the fetch back behind the caller.
  finishPng();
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
