#ifndef ZDV_CAPTURE_PNG_BAND_SET_H_
#define ZDV_CAPTURE_PNG_BAND_SET_H_

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "capture/pixel_view.h"
#include "capture/png_band_encoder.h"
#include "capture/png_row_filter.h"


// The bands of one PNG encoding: deflates them on several threads and appends their IDAT
// chunks to the file in order as soon as each band and those before it are done, so that the
// copying overlaps the deflating and each band's pages go back early: the file is never held
// twice. Every thread it starts is joined before encodeInto returns. The image must outlive it.
class PngBandSet {
 public:
  // Cuts the image into bands of bandRows rows (the last may have fewer).
  // REQUIRES: a non-empty image, bandRows > 0, a level the deflater accepts.
  PngBandSet(PixelView image, PngFilter filter, int level, uint64_t bandRows);
  PngBandSet(const PngBandSet&) = delete;
  PngBandSet& operator=(const PngBandSet&) = delete;

  // The most bytes the bands can append.
  uint64_t room() const;

  // Encodes every band on up to threads threads, the calling one included, and appends them to
  // *file, which must have room() bytes reserved beyond its size so that it never moves. False
  // when a band fails; what was appended is then not a whole stream.
  bool encodeInto(std::string* file, int threads);

  // After a successful encodeInto: the Adler-32 of all filtered bytes, and the offset in the
  // file of the last IDAT chunk, where the zlib trailer belongs.
  uint32_t adler32() const { return adler; }
  uint64_t lastChunkStart() const { return lastChunk; }

 private:
  static void* threadMain(void* set);
  // Encodes bands nobody has taken until none is left or one failed.
  void encodeBands();
  // Marks band i done and appends every done band that has no unfinished band before it.
  void finish(size_t i);

  PixelView image;
  const PngFilter filter;
  const int level;
  std::vector<PngBand> bands;
  std::string* file = nullptr;

  std::mutex mutex;
  // Guarded by mutex.
  size_t nextBand = 0;
  bool failed = false;
  std::vector<bool> done;
  size_t joined = 0;
  uint32_t adler = 1;
  uint64_t lastChunk = 0;
};

#endif  // ZDV_CAPTURE_PNG_BAND_SET_H_
