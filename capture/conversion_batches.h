#ifndef ZDV_CAPTURE_CONVERSION_BATCHES_H_
#define ZDV_CAPTURE_CONVERSION_BATCHES_H_

#include <atomic>
#include <cstdint>
#include <memory>

#include "capture/pixel_format.h"

// Xlib's image type; Xlib's macros stay out of this header.
typedef struct _XImage XImage;

// Rows [firstRow, image height) of an image to convert into RGB as ConvertXImageRows does, cut
// into batches that helper threads and one taking thread share: helpers claim batches from the
// top, while the taking thread takes each batch in order, converting it itself when no helper
// has claimed it yet. Its progress never waits for a helper to start, which can take
// milliseconds on a busy machine, and a helper that starts late finds nothing left to do.
//
// Thread safety: takeNext and convertedRows are called from the taking thread, helperMain on
// any number of others. The image, the format and rgb (row 0's address) must outlive this object,
// and the helpers must be joined before it ends.
class ConversionBatches {
 public:
  ConversionBatches(const XImage& image, const PixelFormat& format, int firstRow, int batchRows,
                    uint8_t* rgb);
  virtual ~ConversionBatches() = default;
  ConversionBatches(const ConversionBatches&) = delete;
  ConversionBatches& operator=(const ConversionBatches&) = delete;

  int count() const { return batches; }
  // Whether every batch has been taken.
  bool taken() const { return nextTaken == batches; }
  // Takes the next batch in order and returns the row after it: rows [firstRow, that row) are
  // converted. REQUIRES: !taken().
  int takeNext();
  // The rows from row 0 on that are converted without a gap, by any thread, those above
  // firstRow counting as converted: at least what takeNext returned last.
  int convertedRows();

  // A helper thread's job (for HelperThreads), on the batches given as its argument: converts
  // the next unclaimed batch until none is left.
  static void* helperMain(void* batches);

 private:
  int end(int batch) const;
  bool isConverted(int batch) const;
  void convert(int batch);

  const XImage& image;
  const PixelFormat& format;
  const int firstRow;
  const int batchRows;
  const int batches;
  uint8_t* const rgb;
  std::atomic<int> claimed;  // batches [0, claimed) are someone's
  std::unique_ptr<std::atomic<bool>[]> converted;
  int nextTaken = 0;  // the taking thread's
  int gapless = 0;    // batches [0, gapless) are converted; the taking thread's
};

#endif  // ZDV_CAPTURE_CONVERSION_BATCHES_H_
