#include "capture/png_writer.h"

#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "capture/png_band_set.h"
#include "capture/png_chunk.h"
#include "log/logger.h"
#include "log/shared_helpers.h"

namespace {

constexpr uint8_t kSignature[8] = {137, 'P', 'N', 'G', '\r', '\n', 26, '\n'};
// PNG limits both dimensions to 2^31 - 1.
constexpr uint64_t kMaxDimension = 0x7FFFFFFF;

// Chosen with bench/png_bench.cc on synthetic 1920x1080 and 3840x2160 text, photo-like and
// flat screens, against libpng at zlib level 1 with its adaptive filters. SUB at level 1 makes
// 0.94 of libpng's bytes on photo-like screens in a fifth to an eighth of its time, and 1.09
// of them on text at 11 to 15 times its speed. NONE is up to 1.5 times faster again but 1.55
// times libpng's size on photo-like screens, which dominate what crosses the network. UP
// matches SUB on photos but is larger on text, AVERAGE is 4% smaller on photos and 27% larger
// on text, PAETH is no smaller and several times slower. Level 0 is at most a quarter faster but
// 1.2 to 2.5 times larger; levels 2 and 3 are slower and no smaller.
constexpr PngFilter kScreenshotFilter = PngFilter::kSub;
constexpr int kScreenshotLevel = 1;

// Filtered bytes per band. The band boundaries depend only on the image's size, never on the
// number of threads, so an image always gives the same file. Each band restarts the deflate
// window and ends with a sync flush; measured with png_bench, 1 MiB bands make files at most
// 0.3% larger than one stream (flat screens; text 0.1%, photo-like none), where 256 KiB bands
// cost flat screens 1.4% and time on per-band set-up, and 2 MiB bands leave a 1920x1080 screen
// only 3 bands to share out. Against one stream, 3840x2160 photo-like screens encode 1.7 to 2
// times faster on 2 threads and 4.6 to 5.8 times on 8; text 1.7 to 1.8 and 2.8 to 4.6 times;
// 1920x1080 photo-like 1.5 to 1.7 and 3.1 to 3.5 times. Flat screens take a millisecond or two
// and gain little: starting threads costs about what it saves.
constexpr uint64_t kBandBytes = 1024 * 1024;
// Threads per encoding at most, the calling one included: beyond 8, a 3840x2160 screen gains
// under a fifth more, while each thread keeps about half a MiB of deflate state, and the
// target under test needs cores too.
constexpr int kMaxThreads = 8;

// Choices 0, 1 and 2 are the fastest, middle and best of the ISA-L levels worth using on
// screens (level 0 is left out, see above); anything else gets the level screenshots use, since
// the higher ones bought nothing measurable.
int IsalLevelForChoice(int compression) {
  switch (compression) {
    case 1:
      return 2;
    case 2:
      return 3;
    default:
      return kScreenshotLevel;
  }
}

}  // namespace

PngWriter::PngWriter(PixelView image) : image(image) {}

PngWriter::~PngWriter() = default;

bool PngWriter::write(int compression) {
  return encode(kScreenshotFilter, IsalLevelForChoice(compression));
}

bool PngWriter::encode(PngFilter filter, int level) {
  return encode(filter, level, defaultThreads());
}

int PngWriter::defaultThreads() { return std::min(kMaxThreads, UsableCores()); }

bool PngWriter::encode(PngFilter filter, int level, int threads) {
  bytes.clear();
  const uint64_t width = image.width();
  const uint64_t height = image.height();
  if (width == 0 || height == 0 || width > kMaxDimension || height > kMaxDimension) {
    return fail();
  }
  if (level < ISAL_DEF_MIN_LEVEL || level > ISAL_DEF_MAX_LEVEL) return fail();

  PngBandSet bands(image, filter, level, bandRows(width));
  if (!startFile(bands.room()) || !bands.encodeInto(&bytes, threads)) return fail();
  appendTrailer(bands.lastChunkStart(), bands.adler32());
  appendChunk("IEND", nullptr, 0);
  return true;
}

uint64_t PngWriter::bandRows(uint64_t width) {
  return std::max<uint64_t>(1, kBandBytes / (width * 3 + 1));
}

std::string PngWriter::releaseBytes() {
  std::string released = std::move(bytes);
  bytes.clear();
  return released;
}

bool PngWriter::startFile(uint64_t bandRoom) {
  // Room for the longest file the bands can give, so that the string never moves: signature,
  // IHDR, the bands, the zlib trailer and IEND. Virtual until written: only the pages the file
  // fills become resident.
  const uint64_t room =
      sizeof(kSignature) + kPngChunkOverhead + 13 + bandRoom + 4 + kPngChunkOverhead;
  if (room > bytes.max_size()) return false;
  bytes.reserve(room);

  uint8_t header[13];
  PutBigEndian32(header, static_cast<uint32_t>(image.width()));
  PutBigEndian32(header + 4, static_cast<uint32_t>(image.height()));
  header[8] = 8;   // bits per channel
  header[9] = 2;   // colour type: truecolour without alpha
  header[10] = 0;  // compression method: deflate
  header[11] = 0;  // filter method: adaptive, one filter type per row
  header[12] = 0;  // no interlace
  bytes.append(reinterpret_cast<const char*>(kSignature), sizeof(kSignature));
  appendChunk("IHDR", header, sizeof(header));
  return true;
}

void PngWriter::appendTrailer(uint64_t lastChunk, uint32_t adler) {
  uint8_t trailer[4];
  PutBigEndian32(trailer, adler);
  auto* chunk = reinterpret_cast<uint8_t*>(&bytes[lastChunk]);
  const uint32_t length = GetBigEndian32(chunk);
  // The CRC runs on over the trailer from where the chunk's own CRC left it; the trailer
  // takes the old CRC's place and the new one follows.
  uint8_t* oldCrc = chunk + 8 + length;
  uint8_t crc[4];
  PutBigEndian32(crc, static_cast<uint32_t>(crc32(GetBigEndian32(oldCrc), trailer, 4)));
  std::memcpy(oldCrc, trailer, sizeof(trailer));
  bytes.append(reinterpret_cast<const char*>(crc), sizeof(crc));
  PutBigEndian32(chunk, length + static_cast<uint32_t>(sizeof(trailer)));
}

void PngWriter::appendChunk(const char* type, const uint8_t* data, uint32_t length) {
  const uint64_t start = bytes.size();
  bytes.append(kPngChunkOverhead + length, '\0');
  auto* chunk = reinterpret_cast<uint8_t*>(&bytes[start]);
  PutBigEndian32(chunk, length);
  std::memcpy(chunk + 4, type, 4);
  if (length > 0) std::memcpy(chunk + 8, data, length);
  PutPngChunkCrc(chunk);
}

bool PngWriter::fail() {
  bytes.clear();
  if (logsFailure) Logger::instance().log(WARNING, kPngFailure);
  return false;
}
