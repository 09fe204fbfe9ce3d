#include "capture/png_stream.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "capture/png_band_set.h"
#include "capture/png_chunk.h"
#include "capture/png_row_filter.h"
#include "log/shared_helpers.h"

namespace {

constexpr uint8_t kSignature[8] = {137, 'P', 'N', 'G', '\r', '\n', 26, '\n'};
// PNG limits both dimensions to 2^31 - 1.
constexpr uint64_t kMaxDimension = 0x7FFFFFFF;
// The fastest ISA-L level: screenshots are sent at once, and a row filter chosen per row
// shrinks them more than a slower level does.
constexpr int kLevel = 1;
// Threads per encoding at most, the one calling finish included: beyond a few, even a
// 3840x2160 screen gains little, while each keeps its deflate state and the target under test
// needs cores too.
constexpr int kMaxThreads = 8;

// Text and flat controls repeat the same glyphs and edges, which deflate finds best in
// unfiltered rows and which no per-row sum can see: bands whose sample deflates smaller
// unfiltered stay so.
void LeaveUnfiltered(const uint8_t* row, const uint8_t* prior, size_t length, uint8_t* out) {
  FilterPngRow(PngFilter::kNone, row, prior, length, out);
}

}  // namespace

PngStream::PngStream(PixelView pixels) : PngStream(pixels, defaultThreads()) {}

PngStream::PngStream(PixelView pixels, int threads) {
  if (!startFile(pixels)) return;
  bands = std::make_unique<PngBandSet>(
      pixels, std::vector<PngRowFilter>{&FilterPngRowAdaptively, &LeaveUnfiltered}, kLevel,
      PngLazyBands::kRepetitive, threads, &file);
}

PngStream::~PngStream() = default;

int PngStream::defaultThreads() { return std::min(kMaxThreads, UsableCores()); }

void PngStream::rowsReady(uint64_t rows) {
  if (bands) bands->rowsReady(rows);
}

void PngStream::reportGrowth(std::function<void(uint64_t)> grown) {
  if (bands) bands->reportGrowth(std::move(grown));
}

bool PngStream::finish(std::string* png) {
  png->clear();
  if (!bands) return false;
  const bool encoded = bands->finish();
  if (encoded) {
    appendTrailer(bands->lastChunkStart(), bands->adler32());
    appendChunk("IEND", nullptr, 0);
    *png = std::move(file);
  }
  bands.reset();
  file.clear();
  return encoded;
}

bool PngStream::startFile(PixelView pixels) {
  const uint64_t width = pixels.width();
  const uint64_t height = pixels.height();
  if (width == 0 || height == 0 || width > kMaxDimension || height > kMaxDimension) return false;
  // Signature, IHDR, the bands, the zlib trailer and IEND.
  const uint64_t room = sizeof(kSignature) + kPngChunkOverhead + 13 +
                        PngBandSet::Room(width, height) + 4 + kPngChunkOverhead;
  if (room > file.max_size()) return false;
  file.reserve(room);

  uint8_t header[13];
  PutBigEndian32(header, static_cast<uint32_t>(width));
  PutBigEndian32(header + 4, static_cast<uint32_t>(height));
  header[8] = 8;   // bits per channel
  header[9] = 2;   // colour type: truecolour without alpha
  header[10] = 0;  // compression method: deflate
  header[11] = 0;  // filter method: adaptive, one filter type per row
  header[12] = 0;  // no interlace
  file.append(reinterpret_cast<const char*>(kSignature), sizeof(kSignature));
  appendChunk("IHDR", header, sizeof(header));
  return true;
}

void PngStream::appendTrailer(uint64_t lastChunk, uint32_t adler) {
  uint8_t trailer[4];
  PutBigEndian32(trailer, adler);
  auto* chunk = reinterpret_cast<uint8_t*>(&file[lastChunk]);
  const uint32_t length = GetBigEndian32(chunk);
  // The CRC runs on over the trailer from where the chunk's own CRC left it; the trailer
  // takes the old CRC's place and the new one follows.
  uint8_t* oldCrc = chunk + 8 + length;
  uint8_t crc[4];
  PutBigEndian32(crc, static_cast<uint32_t>(crc32(GetBigEndian32(oldCrc), trailer, 4)));
  std::memcpy(oldCrc, trailer, sizeof(trailer));
  file.append(reinterpret_cast<const char*>(crc), sizeof(crc));
  PutBigEndian32(chunk, length + static_cast<uint32_t>(sizeof(trailer)));
}

void PngStream::appendChunk(const char* type, const uint8_t* data, uint32_t length) {
  const uint64_t start = file.size();
  file.append(kPngChunkOverhead + length, '\0');
  auto* chunk = reinterpret_cast<uint8_t*>(&file[start]);
  PutBigEndian32(chunk, length);
  std::memcpy(chunk + 4, type, 4);
  if (length > 0) std::memcpy(chunk + 8, data, length);
  PutPngChunkCrc(chunk);
}
