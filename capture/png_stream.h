#ifndef ZDV_CAPTURE_PNG_STREAM_H_
#define ZDV_CAPTURE_PNG_STREAM_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "capture/pixel_view.h"

class PngBandSet;

// Encodes one image's PNG (8-bit RGB) while its rows are still being written: bands of rows
// are deflated on worker threads as soon as they are final. The file does not depend on the
// number of threads or on how the rows arrive. One thread calls every method; the viewed
// pixels must outlive the stream.
class PngStream {
 public:
  // Starts no thread; rowsReady does.
  explicit PngStream(PixelView pixels);
  // As above on at most threads threads, the one calling finish included (1 starts none), so
  // that tests can show the bytes do not depend on it.
  PngStream(PixelView pixels, int threads);
  // Joins whatever still runs; safe at any point.
  ~PngStream();
  PngStream(const PngStream&) = delete;
  PngStream& operator=(const PngStream&) = delete;

  // Rows [0, rows) are final and stay unchanged until finish or destruction. Bands whose rows
  // are all final (with the row above the band, which its filter reads) start on workers.
  void rowsReady(uint64_t rows);

  // From now on calls grown with the most bytes the encoding may hold (the file so far and
  // what its threads' bands may have written) as rows become ready and bands are appended to
  // the file, and once at once; on whichever thread appends (a worker's, say), one call at a time,
  // never after finish. Nothing is called for an image that cannot be encoded.
  void reportGrowth(std::function<void(uint64_t)> grown);

  // REQUIRES: rowsReady(height) was called. Waits for every band, then moves the whole file
  // into *png (replacing what it held). False, with *png empty, when the image is empty or too
  // large for PNG, memory ran out or rows were missing; nothing is logged (callers log
  // kPngFailure). Encodes once: a second call fails.
  bool finish(std::string* png);

  // The threads an encoding uses: one per usable core, at most a few.
  static int defaultThreads();

 private:
  // Reserves room for the longest file the image can give and writes the signature and IHDR.
  bool startFile(PixelView pixels);
  // Puts the zlib trailer into the file's last IDAT chunk, which may then hold 4 bytes more
  // than the others at most.
  void appendTrailer(uint64_t lastChunk, uint32_t adler);
  void appendChunk(const char* type, const uint8_t* data, uint32_t length);

  // A string, so that the finished file can move into a protocol message as it is. Its room is
  // reserved up front, so it never moves while bands are appended, and only the pages written
  // become resident.
  std::string file;
  // Null once finished, or when the image cannot be encoded. Declared after file, which its
  // workers append to: they are joined first.
  std::unique_ptr<PngBandSet> bands;
};

#endif  // ZDV_CAPTURE_PNG_STREAM_H_
