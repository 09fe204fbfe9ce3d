#ifndef ZDV_CAPTURE_PNG_WRITER_H_
#define ZDV_CAPTURE_PNG_WRITER_H_

#include <cstdint>
#include <string>

#include "capture/pixel_view.h"
#include "capture/png_row_filter.h"


// The warning a failed write logs.
inline constexpr char kPngFailure[] = "Ouch! Error in libpng!";

// Encodes one image as an 8-bit RGB PNG held in memory, deflating bands of rows on several
// threads, which are all joined before a write returns. The viewed pixels must stay alive and
// unchanged while a write runs. Not thread-safe; one write at a time.
class PngWriter {
 public:
  explicit PngWriter(PixelView image);
  virtual ~PngWriter();
  PngWriter(const PngWriter&) = delete;
  PngWriter& operator=(const PngWriter&) = delete;

  // Encodes the whole image. compression: 0 fastest (what screenshots use), 1 middle, 2 best,
  // anything else the encoder's default. True when buffer() holds a complete PNG file.
  bool write(int compression);

  // write() with an explicit row filter and deflate level (0 to 3), so that the benchmark can
  // compare the pairs that write() does not use; on as many threads as write() would use.
  bool encode(PngFilter filter, int level);
  // As above on at most threads threads (the calling one included; 1 creates none), so that
  // tests and the benchmark can set serial and parallel encoding side by side. The bytes do
  // not depend on the number of threads.
  bool encode(PngFilter filter, int level, int threads);
  // The number of threads write() uses: one per usable core, at most a few.
  static int defaultThreads();
  // The rows of each band for an image this wide; the last band may have fewer.
  static uint64_t bandRows(uint64_t width);

  // The PNG bytes, valid after a successful write and owned by this writer.
  const uint8_t* buffer() const { return reinterpret_cast<const uint8_t*>(bytes.data()); }
  uint64_t size() const { return bytes.size(); }

  // Hands the PNG bytes of a successful write to the caller without copying them; the writer
  // then holds none (size() is 0).
  std::string releaseBytes();

  // Whether a failed write logs kPngFailure (it does unless told otherwise). A
  // caller that encodes before it knows whether the file will be wanted logs the failure
  // itself once it is, so that the log reads as if encoding had waited.
  void setLogsFailure(bool logs) { logsFailure = logs; }

 private:
  // Makes room for the whole file, whose bands take bandRoom bytes at most, and writes the
  // signature and IHDR.
  bool startFile(uint64_t bandRoom);
  // Puts the zlib trailer into the file's last IDAT chunk, which may then hold 4 bytes more
  // than the others at most.
  void appendTrailer(uint64_t lastChunk, uint32_t adler);
  void appendChunk(const char* type, const uint8_t* data, uint32_t length);
  bool fail();

  PixelView image;
  // A string, so that the finished file can move into a protocol message as it is. Room for
  // the longest file the image can give is reserved up front, so it never moves while it is
  // written, and only the pages written become resident.
  std::string bytes;
  bool logsFailure = true;
};

#endif  // ZDV_CAPTURE_PNG_WRITER_H_
