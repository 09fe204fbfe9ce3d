#ifndef ZDV_CAPTURE_PNG_WRITER_H_
#define ZDV_CAPTURE_PNG_WRITER_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "capture/png_row_filter.h"

class RgbImage;
struct isal_zstream;

// Encodes one RgbImage as an 8-bit RGB PNG held in memory. The image must outlive the writer
// (the image owns it). Not thread-safe; one write at a time.
class PngWriter {
 public:
  explicit PngWriter(const RgbImage& image);
  virtual ~PngWriter();
  PngWriter(const PngWriter&) = delete;
  PngWriter& operator=(const PngWriter&) = delete;

  // Encodes the whole image. compression: 0 fastest (what screenshots use), 1 middle, 2 best,
  // anything else the encoder's default. True when buffer() holds a complete PNG file.
  bool write(int compression);

  // write() with an explicit row filter and deflate level (0 to 3), so that the benchmark can
  // compare the pairs that write() does not use.
  bool encode(PngFilter filter, int level);

  // The PNG bytes, valid after a successful write and owned by this writer.
  const uint8_t* buffer() const { return reinterpret_cast<const uint8_t*>(bytes.data()); }
  uint64_t size() const { return used; }

  // Hands the PNG bytes of a successful write to the caller without copying them; the writer
  // then holds none (size() is 0).
  std::string releaseBytes();

 private:
  bool deflateRows(PngFilter filter, int level);
  // Feeds the deflater's input to the end, emitting IDAT chunks; with end_of_stream set also
  // finishes the stream.
  bool drainDeflater(isal_zstream* stream);
  bool openIdat();
  void closeIdat();
  bool append(const uint8_t* data, size_t count);
  bool appendChunk(const char* type, const uint8_t* data, uint32_t length);
  void putChunkCrc(uint64_t chunkStart);
  // Makes room for count more bytes behind the used ones.
  bool reserve(uint64_t count);
  bool fail();

  uint8_t* at(uint64_t offset) { return reinterpret_cast<uint8_t*>(&bytes[0]) + offset; }

  const RgbImage* image;
  // A string, so that the finished file can move into a protocol message as it is. Room for
  // the whole file is reserved up front, so it never moves while it is written; its length is
  // the room made ready so far, used the bytes written.
  std::string bytes;
  uint64_t used = 0;
  // Offset of the IDAT chunk being filled; 0 (where the signature lies) when none is open.
  uint64_t idatStart = 0;
};

#endif  // ZDV_CAPTURE_PNG_WRITER_H_
