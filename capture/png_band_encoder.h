#ifndef ZDV_CAPTURE_PNG_BAND_ENCODER_H_
#define ZDV_CAPTURE_PNG_BAND_ENCODER_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "capture/lazy_deflater.h"
#include "capture/mapped_bytes.h"
#include "capture/pixel_view.h"
#include "capture/png_row_filter.h"

struct isal_zstream;

// A run of an image's rows that is filtered and deflated on its own, and what that left.
struct PngBand {
  uint64_t firstRow = 0;
  uint64_t endRow = 0;  // one past the band's last row
  // The band's IDAT chunks back to back, each with its length and CRC; size bytes written.
  MappedBytes chunks;
  uint64_t size = 0;
  uint64_t lastChunk = 0;  // offset of the band's last chunk in chunks
  uint32_t adler = 1;      // Adler-32 of the band's filtered bytes
  // Set by PngBandEncoder::begin for a band that the lazy deflater takes in parts: its filtering,
  // and per part the size of its deflated data and the Adler-32 of its filtered bytes.
  PngRowFilter filter = nullptr;
  int chainCandidates = 0;  // chained candidates the lazy deflater tries
  uint64_t lineBytes = 0;   // filtered bytes per row
  uint64_t header = 0;      // bytes of the zlib header before the first part's data
  std::vector<uint64_t> partSizes;
  std::vector<uint32_t> partAdlers;
};

// Which bands a PngBandEncoder hands to its lazy deflater instead of ISA-L.
enum class PngLazyBands {
  kNone,
  // Bands whose chosen sample deflates below a twentieth of its bytes: glyphs that repeat
  // pixel for pixel and flat areas, where a lazy, chained matcher saves most over ISA-L's
  // greedy one and costs least.
  kRepetitive,
};

// Encodes bands of one image at one ISA-L level or, where lazyBands allows, with a lazy
// deflater, keeping its deflate state and buffers from band to band. Bands are independent: a row
// is filtered against the unfiltered row above it, read from the image, and each band starts a
// deflate window of its own (a lazy band, one per part). Each band's rows are filtered the way, of
// the candidates given, whose filtering of a few sample rows of the band deflates smallest (the
// first on a tie), so the choice depends on the band's pixels alone, as does the choice of deflater
// that lazyBands allows. One encoder per thread; the image must outlive it.
class PngBandEncoder {
 public:
  // REQUIRES: at least one candidate (two or more for a lazy band: one alone is not sampled).
  PngBandEncoder(PixelView image, std::vector<PngRowFilter> candidates, int level,
                 PngLazyBands lazyBands);
  // As above, with the deflate stream's record built in *streamRecord, which must outlive the
  // encoder: tests place it at chosen addresses.
  PngBandEncoder(PixelView image, std::vector<PngRowFilter> candidates, int level,
                 PngLazyBands lazyBands, isal_zstream* streamRecord);
  ~PngBandEncoder();
  PngBandEncoder(const PngBandEncoder&) = delete;
  PngBandEncoder& operator=(const PngBandEncoder&) = delete;

  // Bytes to map for the chunks of a band of filtered bytes: never too few, and pages left
  // unwritten cost nothing.
  static uint64_t RoomFor(uint64_t filtered);

  // The most bytes an encoder holds for a band of filtered bytes: its chunks' room and, for a
  // lazy band, the whole band's filtered bytes and the lazy deflater's tables.
  static uint64_t HeldFor(uint64_t filtered);

  // The parts a lazy band of these rows is cut into, and the first row of each part (plus the
  // band's end): fixed by the band's size alone, so its bytes never depend on how many threads
  // share them.
  static uint32_t PartsOf(uint64_t rows, uint64_t lineBytes);
  static uint64_t PartStart(const PngBand& band, uint32_t part);

  // Fills band's chunks with raw deflate data of its rows: the first band's data opens with
  // the zlib header, every band but the last ends byte-aligned after a sync flush, and the
  // last ends the deflate stream (the zlib trailer, which needs every band's Adler-32, is left
  // to the caller). False when the buffers cannot be had or the deflater fails.
  // REQUIRES: firstRow < endRow <= the image's height.
  bool encode(PngBand* band, bool first, bool last);

  // encode in steps that threads can share. begin chooses the band's filtering and deflater and,
  // for ISA-L, encodes it whole (band->partSizes stays empty); a band for the lazy deflater is
  // left in band->partSizes.size() parts, each of which any encoder of the image may take
  // (encodePart, in any order and on any thread), and joinParts then makes its chunks. Each part
  // starts a window of its own and ends with a sync flush (the band's last, when last, ends the
  // stream): a few bytes of matches lost at each cut buy as many threads on the band.
  bool begin(PngBand* band, bool first, bool last);
  bool encodePart(PngBand* band, uint32_t part, bool last);
  static void joinParts(PngBand* band);

 private:
  bool prepare();
  void startStream();
  // Begins the band's stream with the first of its count filtered bytes, so that the deflate
  // body never begins it; *begun is how many it took. finish says these are all the band's
  // bytes. False when the deflater fails or leaves the stream without history.
  bool beginBand(uint8_t* filtered, uint64_t count, bool finish, uint64_t* begun);
  // Begins a sample's stream, to the same end.
  bool beginSample();
  // The filtering for band, in *lazy whether its sample says the lazy deflater should take it,
  // and in *chainCandidates how many chained candidates the lazy deflater should try.
  PngRowFilter chooseFilter(const PngBand& band, bool* lazy, int* chainCandidates);
  // Where part's deflated data goes in the band's chunks, and the bytes it may take.
  static uint64_t PartOffset(const PngBand& band, uint32_t part);
  static uint64_t PartRoom(const PngBand& band);
  // Cuts the band's data, written from offset 8 on, into IDAT chunks.
  static void cutIntoChunks(PngBand* band, uint64_t dataBytes);
  // The rows of band deflated to choose its filtering, spread over it, and their bytes.
  uint64_t sampleRows(const PngBand& band) const;
  uint64_t sampleBytes(const PngBand& band) const;
  // The deflated size of the band's sample rows filtered by filterRow; 0 when the deflater fails.
  uint64_t sampleSize(const PngBand& band, PngRowFilter filterRow);
  // Deflates count filtered bytes; with finish set they are the band's last.
  bool deflate(uint8_t* filtered, uint64_t count, bool finish, bool last);
  // Runs the deflater until it has taken its input and, when asked to, flushed or ended.
  bool drain();
  bool openChunk();
  void closeChunk();

  PixelView image;
  const std::vector<PngRowFilter> candidates;
  const int level;
  const PngLazyBands lazyBands;
  // The stream state holds the deflate window and hash tables (over 100 KiB): kept off the
  // stack. stream is null until prepared, then points into ownedStream or the borrowed record.
  isal_zstream* const streamRecord;
  std::unique_ptr<isal_zstream> ownedStream;
  isal_zstream* stream = nullptr;
  std::unique_ptr<uint8_t[]> levelBuffer;
  std::unique_ptr<uint8_t[]> batch;
  uint64_t batchRows = 0;
  // Where a sample's deflated bytes go, to be counted.
  std::unique_ptr<uint8_t[]> sampleOut;
  // Made at the first lazy part: the deflater, and room for a whole part's filtered bytes
  // (the deflater reads them at once) with its size.
  std::unique_ptr<LazyDeflater> lazyDeflater;
  std::unique_ptr<uint8_t[]> wholeBand;
  uint64_t wholeBandBytes = 0;

  // The band being encoded, and the offset of its open chunk.
  PngBand* band = nullptr;
  bool chunkOpen = false;
  uint64_t chunkStart = 0;
};

#endif  // ZDV_CAPTURE_PNG_BAND_ENCODER_H_
