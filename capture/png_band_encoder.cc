#include "capture/png_band_encoder.h"

#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "capture/adler32.h"
#include "capture/png_chunk.h"

namespace {

// Filtered rows handed to the deflater at once: enough to keep its calls few, small enough
// to stay in cache between the filter, the checksum and the deflater.
constexpr uint64_t kBatchBytes = uint64_t{128} * 1024;
// Rows of a band deflated for each candidate filtering before the band is: enough to tell
// repeated glyphs from smooth shading, few enough to cost a small part of the band.
constexpr uint64_t kSampleRows = 4;
constexpr uint32_t kSampleOutBytes = 64 * 1024;
// A band's first bytes, deflated on their own (see beginBand): at least the four of one hash,
// without which the finishing code records no history, and at most the 16 that the deflate
// body leaves to it after a flush.
constexpr uint64_t kOpeningBytes = 8;
// A band whose chosen sample deflates below 1/kRepetitiveRatio of its bytes goes to the lazy
// deflater (PngLazyBands::kRepetitive).
constexpr uint64_t kRepetitiveRatio = 20;
// Chained candidates a lazy band's positions try. Where the sample deflates below
// 1/kVeryRepetitiveRatio (glyphs of a bitmap font, repeated pixel for pixel) the longest match
// lies deep in the chain, and fewer candidates lose a tenth; merely repetitive bands (anti-aliased
// text, panels) find theirs early and lose under 2% with half as many, which saves some 7% of
// their time.
constexpr uint64_t kVeryRepetitiveRatio = 64;
constexpr int kRepetitiveCandidates = 4;
constexpr int kVeryRepetitiveCandidates = 8;
// A lazy band is cut into parts of at most this many filtered bytes, and at most kMaxParts: a
// 1920x1080 screen's six bands then keep eight threads busy, and each part is still long enough
// that the window lost at its start costs a fraction of a percent.
constexpr uint64_t kLazyPartBytes = uint64_t{256} * 1024;
constexpr uint64_t kMaxParts = 4;
// avail_in is 32 bits wide; only a single row of a gigapixel-wide image needs more.
constexpr uint64_t kMaxPiece = uint64_t{1} << 30;

// Deflate method 8 with a 32 KiB window, the fastest level, no dictionary; 0x7801 is a
// multiple of 31 as the format requires.
constexpr uint8_t kZlibHeader[2] = {0x78, 0x01};
constexpr uint8_t kIdatType[4] = {'I', 'D', 'A', 'T'};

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

}  // namespace

// Deflate never needs more than 9 bits for a byte (Huffman codes average under entropy plus one
// bit) and a little for block headers; every chunk may be opened with a whole chunk's room.
uint64_t PngBandEncoder::RoomFor(uint64_t filtered) {
  const uint64_t deflated = filtered + filtered / 8 + uint64_t{64} * 1024;
  return (deflated / kPngIdatLimit + 2) * (kPngIdatLimit + kPngChunkOverhead) + sizeof(kZlibHeader);
}

uint64_t PngBandEncoder::HeldFor(uint64_t filtered) {
  return RoomFor(filtered) + filtered + LazyDeflater::TableBytes();
}

PngBandEncoder::PngBandEncoder(PixelView image, std::vector<PngRowFilter> candidates, int level,
                               PngLazyBands lazyBands)
    : PngBandEncoder(image, std::move(candidates), level, lazyBands, nullptr) {}

PngBandEncoder::PngBandEncoder(PixelView image, std::vector<PngRowFilter> candidates, int level,
                               PngLazyBands lazyBands, isal_zstream* streamRecord)
    : image(image),
      candidates(std::move(candidates)),
      level(level),
      lazyBands(lazyBands),
      streamRecord(streamRecord) {}

PngBandEncoder::~PngBandEncoder() = default;

bool PngBandEncoder::prepare() {
  if (stream) return true;
  const uint64_t lineBytes = image.width() * 3 + 1;
  batchRows = std::max<uint64_t>(1, kBatchBytes / lineBytes);
  batch.reset(new (std::nothrow) uint8_t[batchRows * lineBytes]);
  if (!batch) return false;
  const uint32_t levelBufferSize = LevelBufferSize(level);
  if (levelBufferSize > 0) {
    levelBuffer.reset(new (std::nothrow) uint8_t[levelBufferSize]);
    if (!levelBuffer) return false;
  }
  if (candidates.size() > 1) {
    sampleOut.reset(new (std::nothrow) uint8_t[kSampleOutBytes]);
    if (!sampleOut) return false;
  }
  if (streamRecord) {
    stream = new (streamRecord) isal_zstream();
    return true;
  }
  ownedStream.reset(new (std::nothrow) isal_zstream());
  stream = ownedStream.get();
  return stream != nullptr;
}

void PngBandEncoder::startStream() {
  isal_deflate_init(stream);
  stream->gzip_flag = IGZIP_DEFLATE;
  stream->level = static_cast<uint32_t>(level);
  stream->level_buf = levelBuffer.get();
  stream->level_buf_size = LevelBufferSize(level);
}

// ISA-L 2.30, the release we build on, has a defect in its level 1 and 2 deflate body: when the
// body begins a stream, one with no history yet, it files position 2 in the hash bucket of a
// register that still holds the stream record's address instead of the bytes there. Every
// match is checked before it is used, so the stream stays valid, but where the record happens
// to lie in memory decides whether one early match is found: one encoding in several hundred
// came out different, decoding to the same pixels. The library's finishing code begins a stream
// correctly, and the body continues one that has history correctly. So a band's first bytes go
// in a call of their own with a sync flush, which the finishing code takes (they are fewer than
// the body's look-ahead); it costs a short block per band. A library that left the stream
// without history after that would let the address decide again: the band fails instead.
bool PngBandEncoder::beginBand(uint8_t* filtered, uint64_t count, bool finish, uint64_t* begun) {
  *begun = 0;
  // A band this short is one call that the finishing code takes whole.
  if (finish && count <= kOpeningBytes) return true;
  *begun = std::min(count, kOpeningBytes);
  stream->next_in = filtered;
  stream->avail_in = static_cast<uint32_t>(*begun);
  stream->flush = SYNC_FLUSH;
  stream->end_of_stream = 0;
  return drain() && stream->internal_state.has_hist != IGZIP_NO_HIST;
}

// The same defect would let the address flip a close choice of filters. A sample's bytes are
// only counted, never decoded, so its stream may begin with history that a band's decoder would
// lack, and without a call more: a dictionary of one byte.
bool PngBandEncoder::beginSample() {
  uint8_t dictionary = 0;
  return isal_deflate_set_dict(stream, &dictionary, 1) == COMP_OK &&
         stream->internal_state.has_hist != IGZIP_NO_HIST;
}

PngRowFilter PngBandEncoder::chooseFilter(const PngBand& target, bool* lazy, int* chainCandidates) {
  *lazy = false;
  PngRowFilter best = candidates.front();
  if (candidates.size() == 1) return best;
  uint64_t bestSize = sampleSize(target, best);
  // A sample that deflates to a third of its bytes or more is noise or fine shading, which no
  // other way of filtering has made smaller and where deflate costs most: the rest are not
  // tried.
  const uint64_t bytes = sampleBytes(target);
  if (bestSize == 0 || bestSize * 3 >= bytes) return best;
  for (size_t i = 1; i < candidates.size(); ++i) {
    const uint64_t size = sampleSize(target, candidates[i]);
    if (size > 0 && size < bestSize) {
      best = candidates[i];
      bestSize = size;
    }
  }
  *lazy = lazyBands == PngLazyBands::kRepetitive && bestSize * kRepetitiveRatio < bytes;
  *chainCandidates =
      bestSize * kVeryRepetitiveRatio < bytes ? kVeryRepetitiveCandidates : kRepetitiveCandidates;
  return best;
}

uint64_t PngBandEncoder::sampleRows(const PngBand& target) const {
  return std::min({kSampleRows, target.endRow - target.firstRow, batchRows});
}

uint64_t PngBandEncoder::sampleBytes(const PngBand& target) const {
  return std::min(sampleRows(target) * (image.width() * 3 + 1), kMaxPiece);
}

uint64_t PngBandEncoder::sampleSize(const PngBand& target, PngRowFilter filterRow) {
  const uint64_t rowBytes = image.width() * 3;
  const uint64_t lineBytes = rowBytes + 1;
  const uint64_t bandRows = target.endRow - target.firstRow;
  const uint64_t rows = sampleRows(target);
  // Spread over the band, so that a title bar or a blank margin does not decide for it.
  for (uint64_t i = 0; i < rows; ++i) {
    const uint64_t row = target.firstRow + i * bandRows / rows;
    const uint8_t* current = image.data() + row * rowBytes;
    filterRow(current, row == 0 ? nullptr : current - rowBytes, rowBytes,
              batch.get() + i * lineBytes);
  }
  startStream();
  if (!beginSample()) return 0;
  stream->next_in = batch.get();
  stream->avail_in = static_cast<uint32_t>(sampleBytes(target));
  stream->end_of_stream = 1;
  uint64_t size = 0;
  while (stream->internal_state.state != ZSTATE_END) {
    stream->next_out = sampleOut.get();
    stream->avail_out = kSampleOutBytes;
    const uint32_t availIn = stream->avail_in;
    if (isal_deflate(stream) != COMP_OK) return 0;
    const uint32_t written = kSampleOutBytes - stream->avail_out;
    if (written == 0 && stream->avail_in == availIn) return 0;
    size += written;
  }
  return size;
}

uint32_t PngBandEncoder::PartsOf(uint64_t rows, uint64_t lineBytes) {
  const uint64_t parts = (rows * lineBytes + kLazyPartBytes - 1) / kLazyPartBytes;
  return static_cast<uint32_t>(std::clamp<uint64_t>(parts, 1, std::min(kMaxParts, rows)));
}

uint64_t PngBandEncoder::PartStart(const PngBand& target, uint32_t part) {
  const uint64_t rows = target.endRow - target.firstRow;
  return target.firstRow + part * rows / target.partSizes.size();
}

// The parts' data lies apart in the chunks until joinParts closes the gaps; pages of a gap are
// never written, so the band holds no more than its data.
uint64_t PngBandEncoder::PartRoom(const PngBand& target) {
  const uint64_t rows = target.endRow - target.firstRow;
  const uint64_t parts = target.partSizes.size();
  return LazyDeflater::RoomFor((rows + parts - 1) / parts * target.lineBytes);
}

bool PngBandEncoder::encode(PngBand* target, bool first, bool last) {
  if (!begin(target, first, last)) return false;
  const auto parts = static_cast<uint32_t>(target->partSizes.size());
  for (uint32_t part = 0; part < parts; ++part) {
    if (!encodePart(target, part, last)) return false;
  }
  if (parts > 0) joinParts(target);
  return true;
}

bool PngBandEncoder::begin(PngBand* target, bool first, bool last) {
  if (!prepare()) return false;
  bool lazy = false;
  int chainCandidates = 0;
  const PngRowFilter filterRow = chooseFilter(*target, &lazy, &chainCandidates);

  const uint64_t rowBytes = image.width() * 3;
  const uint64_t lineBytes = rowBytes + 1;
  band = target;
  band->size = 0;
  band->adler = 1;
  band->partSizes.clear();
  band->partAdlers.clear();
  chunkOpen = false;
  const uint64_t rows = band->endRow - band->firstRow;
  // The lazy deflater takes sizes below 2^31; only a single row of a gigapixel-wide image
  // would be more, and ISA-L takes it in pieces.
  if (lazy && rows * lineBytes < kMaxPiece) {
    const uint32_t parts = PartsOf(rows, lineBytes);
    band->filter = filterRow;
    band->chainCandidates = chainCandidates;
    band->lineBytes = lineBytes;
    band->header = first ? sizeof(kZlibHeader) : 0;
    band->partSizes.assign(parts, 0);
    band->partAdlers.assign(parts, 1);
    const uint64_t room =
        std::max(RoomFor(rows * lineBytes), PartOffset(*band, parts - 1) + PartRoom(*band));
    if (!band->chunks.map(room)) return false;
    if (first) std::memcpy(band->chunks.data() + 8, kZlibHeader, sizeof(kZlibHeader));
    return true;
  }
  if (!band->chunks.map(RoomFor(rows * lineBytes))) return false;
  startStream();
  if (first) {
    if (!openChunk()) return false;
    std::memcpy(band->chunks.data() + band->size, kZlibHeader, sizeof(kZlibHeader));
    band->size += sizeof(kZlibHeader);
  }

  const uint8_t* pixels = image.data();
  for (uint64_t row = band->firstRow; row < band->endRow;) {
    const bool firstBatch = row == band->firstRow;
    const uint64_t batchCount = std::min(batchRows, band->endRow - row);
    for (uint64_t i = 0; i < batchCount; ++i, ++row) {
      const uint8_t* current = pixels + row * rowBytes;
      filterRow(current, row == 0 ? nullptr : current - rowBytes, rowBytes,
                batch.get() + i * lineBytes);
    }
    const uint64_t count = batchCount * lineBytes;
    const bool finish = row == band->endRow;
    band->adler = Adler32(band->adler, batch.get(), count);
    uint64_t begun = 0;
    if (firstBatch && !beginBand(batch.get(), count, finish, &begun)) return false;
    if (!deflate(batch.get() + begun, count - begun, finish, last)) return false;
  }
  closeChunk();
  return true;
}

bool PngBandEncoder::encodePart(PngBand* target, uint32_t part, bool last) {
  const uint64_t rowBytes = image.width() * 3;
  const uint64_t lineBytes = rowBytes + 1;
  const uint64_t firstRow = PartStart(*target, part);
  const uint64_t endRow = PartStart(*target, part + 1);
  const uint64_t bytes = (endRow - firstRow) * lineBytes;
  if (!lazyDeflater) {
    lazyDeflater.reset(new (std::nothrow) LazyDeflater);
    if (!lazyDeflater) return false;
  }
  if (wholeBandBytes < bytes) {
    wholeBand.reset(new (std::nothrow) uint8_t[bytes]);
    wholeBandBytes = wholeBand ? bytes : 0;
    if (!wholeBand) return false;
  }
  const uint8_t* pixels = image.data();
  for (uint64_t row = firstRow; row < endRow; ++row) {
    const uint8_t* current = pixels + row * rowBytes;
    target->filter(current, row == 0 ? nullptr : current - rowBytes, rowBytes,
                   wholeBand.get() + (row - firstRow) * lineBytes);
  }
  target->partAdlers[part] = Adler32(1, wholeBand.get(), bytes);
  const bool ends = last && part + 1 == target->partSizes.size();
  return lazyDeflater->deflate(
      wholeBand.get(), bytes, static_cast<uint32_t>(lineBytes), target->chainCandidates, ends,
      target->chunks.data() + PartOffset(*target, part), &target->partSizes[part]);
}

uint64_t PngBandEncoder::PartOffset(const PngBand& target, uint32_t part) {
  return 8 + sizeof(kZlibHeader) + part * PartRoom(target);
}

void PngBandEncoder::joinParts(PngBand* target) {
  uint8_t* chunks = target->chunks.data();
  // Each part moves down behind the ones before it, never over data not yet moved.
  uint64_t end = 8 + target->header;
  for (uint32_t part = 0; part < target->partSizes.size(); ++part) {
    const uint64_t size = target->partSizes[part];
    std::memmove(chunks + end, chunks + PartOffset(*target, part), size);
    end += size;
    const uint64_t filtered =
        (PartStart(*target, part + 1) - PartStart(*target, part)) * target->lineBytes;
    target->adler =
        part == 0 ? target->partAdlers[0]
                  : static_cast<uint32_t>(adler32_combine(target->adler, target->partAdlers[part],
                                                          static_cast<z_off_t>(filtered)));
  }
  cutIntoChunks(target, end - 8);
}

// From the last chunk to the first, each one's data moves up by the headers and CRCs of the
// chunks before it, which never overwrites data not yet moved.
void PngBandEncoder::cutIntoChunks(PngBand* target, uint64_t dataBytes) {
  uint8_t* chunks = target->chunks.data();
  const uint64_t count = (dataBytes + kPngIdatLimit - 1) / kPngIdatLimit;
  for (uint64_t k = count; k-- > 0;) {
    const uint64_t length = std::min<uint64_t>(kPngIdatLimit, dataBytes - k * kPngIdatLimit);
    uint8_t* chunk = chunks + k * (kPngIdatLimit + kPngChunkOverhead);
    std::memmove(chunk + 8, chunks + 8 + k * kPngIdatLimit, length);
    std::memcpy(chunk + 4, kIdatType, sizeof(kIdatType));
    PutBigEndian32(chunk, static_cast<uint32_t>(length));
    PutPngChunkCrc(chunk);
  }
  target->size = dataBytes + count * kPngChunkOverhead;
  target->lastChunk = count == 0 ? 0 : (count - 1) * (kPngIdatLimit + kPngChunkOverhead);
}

bool PngBandEncoder::deflate(uint8_t* filtered, uint64_t count, bool finish, bool last) {
  for (uint64_t offset = 0; offset < count;) {
    const uint64_t piece = std::min(count - offset, kMaxPiece);
    stream->next_in = filtered + offset;
    stream->avail_in = static_cast<uint32_t>(piece);
    offset += piece;
    const bool lastPiece = finish && offset == count;
    stream->flush = lastPiece && !last ? SYNC_FLUSH : NO_FLUSH;
    stream->end_of_stream = lastPiece && last;
    if (!drain()) return false;
  }
  return true;
}

bool PngBandEncoder::drain() {
  for (;;) {
    if (!chunkOpen && !openChunk()) return false;
    const uint32_t room = kPngIdatLimit - static_cast<uint32_t>(band->size - chunkStart - 8);
    stream->next_out = band->chunks.data() + band->size;
    stream->avail_out = room;
    const uint32_t availIn = stream->avail_in;
    const int state = stream->internal_state.state;
    if (isal_deflate(stream) != COMP_OK) return false;
    const uint32_t written = room - stream->avail_out;
    band->size += written;
    if (stream->avail_out == 0) {
      closeChunk();
      continue;
    }
    // Input all taken with room to spare: the data is out once the flush or the end asked for
    // is complete.
    if (stream->avail_in == 0) {
      if (stream->end_of_stream) {
        if (stream->internal_state.state == ZSTATE_END) return true;
      } else if (stream->flush == NO_FLUSH || stream->internal_state.state == ZSTATE_NEW_HDR) {
        return true;
      }
    }
    // A call that moved nothing would be repeated forever.
    if (written == 0 && stream->avail_in == availIn && stream->internal_state.state == state) {
      return false;
    }
  }
}

bool PngBandEncoder::openChunk() {
  if (band->chunks.length() - band->size < kPngChunkOverhead + kPngIdatLimit) return false;
  chunkStart = band->size;
  std::memcpy(band->chunks.data() + chunkStart + 4, kIdatType, sizeof(kIdatType));
  band->size += 8;
  chunkOpen = true;
  return true;
}

void PngBandEncoder::closeChunk() {
  if (!chunkOpen) return;
  chunkOpen = false;
  const uint64_t length = band->size - chunkStart - 8;
  if (length == 0) {
    band->size = chunkStart;  // the deflater had nothing more to say: no empty chunk
    return;
  }
  uint8_t* chunk = band->chunks.data() + chunkStart;
  PutBigEndian32(chunk, static_cast<uint32_t>(length));
  PutPngChunkCrc(chunk);
  band->size += 4;
  band->lastChunk = chunkStart;
}
