#include "capture/png_writer.h"

#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "capture/rgb_image.h"
#include "log/logger.h"

namespace {

constexpr uint8_t kSignature[8] = {137, 'P', 'N', 'G', '\r', '\n', 26, '\n'};
constexpr uint64_t kChunkOverhead = 12;  // length, type and CRC around the data
// PNG limits both dimensions to 2^31 - 1.
constexpr uint64_t kMaxDimension = 0x7FFFFFFF;
// Data bytes per IDAT chunk: few chunk headers, and the CRC pass over a chunk still finds it
// in cache.
constexpr uint32_t kIdatLimit = 64 * 1024;
// Filtered rows handed to the deflater at once: enough to keep its calls few, small enough
// that the frame is never filtered into a copy of its own size.
constexpr uint64_t kBatchBytes = 128 * 1024;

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

uint32_t LevelBufferSize(int level) {
  switch (level) {
    case 1:
      return ISAL_DEF_LVL1_DEFAULT;
    case 2:
      return ISAL_DEF_LVL2_DEFAULT;
    case 3:
      return ISAL_DEF_LVL3_DEFAULT;
    default:
      return 0;
  }
}

// Room for the longest file the image is expected to give, so that the buffer never has to
// move: the filtered rows (a filter byte each) with a sixteenth on top for deflate (the
// encoder adds under a thousandth to random pixels), an IDAT chunk's overhead for every
// kIdatLimit bytes, the room openIdat asks for beyond the end, and the signature, IHDR and
// IEND. Should the encoder ever do worse, the buffer grows and the file is still whole.
uint64_t RoomFor(uint64_t width, uint64_t height) {
  const uint64_t filtered = height * (width * 3 + 1);
  const uint64_t deflated = filtered + filtered / 16 + 1024;
  const uint64_t idats = deflated / kIdatLimit + 2;
  return sizeof(kSignature) + (kChunkOverhead + 13) + deflated + idats * kChunkOverhead +
         kIdatLimit + kChunkOverhead;
}

void PutBigEndian32(uint8_t* out, uint32_t value) {
  out[0] = static_cast<uint8_t>(value >> 24);
  out[1] = static_cast<uint8_t>(value >> 16);
  out[2] = static_cast<uint8_t>(value >> 8);
  out[3] = static_cast<uint8_t>(value);
}

}  // namespace

PngWriter::PngWriter(const RgbImage& image) : image(&image) {}

PngWriter::~PngWriter() = default;

bool PngWriter::write(int compression) {
  return encode(kScreenshotFilter, IsalLevelForChoice(compression));
}

bool PngWriter::encode(PngFilter filter, int level) {
  used = 0;
  idatStart = 0;
  bytes.clear();
  const uint64_t width = image->width();
  const uint64_t height = image->height();
  if (width == 0 || height == 0 || width > kMaxDimension || height > kMaxDimension) {
    return fail();
  }
  if (level < ISAL_DEF_MIN_LEVEL || level > ISAL_DEF_MAX_LEVEL) return fail();
  // Virtual until written: only the pages the file fills become resident.
  bytes.reserve(RoomFor(width, height));

  uint8_t header[13];
  PutBigEndian32(header, static_cast<uint32_t>(width));
  PutBigEndian32(header + 4, static_cast<uint32_t>(height));
  header[8] = 8;   // bits per channel
  header[9] = 2;   // colour type: truecolour without alpha
  header[10] = 0;  // compression method: deflate
  header[11] = 0;  // filter method: adaptive, one filter type per row
  header[12] = 0;  // no interlace
  if (!append(kSignature, sizeof(kSignature)) || !appendChunk("IHDR", header, sizeof(header)) ||
      !deflateRows(filter, level) || !appendChunk("IEND", nullptr, 0)) {
    return fail();
  }
  // Shortening keeps the block; the room never written was never resident.
  bytes.resize(used);
  return true;
}

std::string PngWriter::releaseBytes() {
  std::string released = std::move(bytes);
  bytes.clear();
  used = 0;
  idatStart = 0;
  return released;
}

bool PngWriter::deflateRows(PngFilter filter, int level) {
  // The stream state holds the deflate window and hash tables (over 100 KiB): kept off the
  // stack.
  std::unique_ptr<isal_zstream> stream(new (std::nothrow) isal_zstream());
  if (!stream) return false;
  isal_deflate_init(stream.get());
  stream->gzip_flag = IGZIP_ZLIB;
  stream->level = static_cast<uint32_t>(level);
  const uint32_t levelBufferSize = LevelBufferSize(level);
  std::unique_ptr<uint8_t[]> levelBuffer;
  if (levelBufferSize > 0) {
    levelBuffer.reset(new (std::nothrow) uint8_t[levelBufferSize]);
    if (!levelBuffer) return false;
    stream->level_buf = levelBuffer.get();
    stream->level_buf_size = levelBufferSize;
  }

  const uint64_t rowBytes = image->width() * 3;
  const uint64_t lineBytes = rowBytes + 1;
  const uint64_t height = image->height();
  const uint64_t batchRows = std::max<uint64_t>(1, kBatchBytes / lineBytes);
  std::unique_ptr<uint8_t[]> batch(new (std::nothrow) uint8_t[batchRows * lineBytes]);
  if (!batch) return false;
  const uint8_t* pixels = image->data();

  for (uint64_t row = 0; row < height;) {
    const uint64_t rows = std::min(batchRows, height - row);
    for (uint64_t i = 0; i < rows; ++i, ++row) {
      const uint8_t* current = pixels + row * rowBytes;
      FilterPngRow(filter, current, row == 0 ? nullptr : current - rowBytes, rowBytes,
                   batch.get() + i * lineBytes);
    }
    // avail_in is 32 bits wide; only a single row of a gigapixel-wide image needs more.
    uint64_t offset = 0;
    const uint64_t total = rows * lineBytes;
    do {
      const uint64_t piece = std::min<uint64_t>(total - offset, 1u << 30);
      stream->next_in = batch.get() + offset;
      stream->avail_in = static_cast<uint32_t>(piece);
      offset += piece;
      stream->end_of_stream = row == height && offset == total;
      if (!drainDeflater(stream.get())) return false;
    } while (offset < total);
  }
  closeIdat();
  return true;
}

bool PngWriter::drainDeflater(isal_zstream* stream) {
  while (stream->avail_in > 0 ||
         (stream->end_of_stream && stream->internal_state.state != ZSTATE_END)) {
    if (idatStart == 0 && !openIdat()) return false;
    const uint32_t room = kIdatLimit - static_cast<uint32_t>(used - idatStart - 8);
    stream->next_out = at(used);
    stream->avail_out = room;
    if (isal_deflate(stream) != COMP_OK) return false;
    used += room - stream->avail_out;
    if (stream->avail_out == 0) closeIdat();
  }
  return true;
}

bool PngWriter::openIdat() {
  if (!reserve(kChunkOverhead + kIdatLimit)) return false;
  idatStart = used;
  std::memcpy(at(used + 4), "IDAT", 4);
  used += 8;
  return true;
}

void PngWriter::closeIdat() {
  if (idatStart == 0) return;
  const uint64_t length = used - idatStart - 8;
  if (length == 0) {
    used = idatStart;  // the deflater had nothing more to say: no empty chunk
  } else {
    PutBigEndian32(at(idatStart), static_cast<uint32_t>(length));
    putChunkCrc(idatStart);
  }
  idatStart = 0;
}

bool PngWriter::appendChunk(const char* type, const uint8_t* data, uint32_t length) {
  if (!reserve(kChunkOverhead + length)) return false;
  const uint64_t start = used;
  uint8_t* out = at(used);
  PutBigEndian32(out, length);
  std::memcpy(out + 4, type, 4);
  if (length > 0) std::memcpy(out + 8, data, length);
  used += 8 + length;
  putChunkCrc(start);
  return true;
}

void PngWriter::putChunkCrc(uint64_t chunkStart) {
  // The CRC covers the type and the data, not the length. The room for it was reserved with
  // the chunk.
  const uint8_t* typeAndData = at(chunkStart + 4);
  const uLong crc = crc32(0, typeAndData, static_cast<uInt>(used - chunkStart - 4));
  PutBigEndian32(at(used), static_cast<uint32_t>(crc));
  used += 4;
}

bool PngWriter::append(const uint8_t* data, size_t count) {
  if (!reserve(count)) return false;
  std::memcpy(at(used), data, count);
  used += count;
  return true;
}

bool PngWriter::reserve(uint64_t count) {
  const uint64_t needed = used + count;
  if (needed > bytes.max_size()) return false;
  // Lengthening within the reserved block zeroes just the new room, which is written next
  // while it is still in cache.
  if (needed > bytes.size()) bytes.resize(needed);
  return true;
}

bool PngWriter::fail() {
  Logger::instance().log(WARNING, "Ouch! Error in libpng!");
  return false;
}
