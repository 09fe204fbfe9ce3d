#include "capture/conversion_batches.h"

#include <X11/Xlib.h>
#include <sched.h>

#include <algorithm>

#include "capture/ximage_conversion.h"

ConversionBatches::ConversionBatches(const XImage& image, const PixelFormat& format, int firstRow,
                                     int batchRows, uint8_t* rgb)
    : image(image),
      format(format),
      firstRow(firstRow),
      batchRows(std::max(1, batchRows)),
      batches((std::max(0, image.height - firstRow) + this->batchRows - 1) / this->batchRows),
      rgb(rgb),
      // The first batch is the taking thread's: it takes it at once, while a helper may still
      // be starting, or be slowed by a processor that has just woken up.
      claimed(std::min(1, batches)),
      converted(new std::atomic<bool>[static_cast<size_t>(batches)]) {
  for (int i = 0; i < batches; ++i) converted[i].store(false, std::memory_order_relaxed);
}

int ConversionBatches::takeNext() {
  const int batch = nextTaken++;
  if (gapless <= batch) {
    int unclaimed = batch;
    if (batch == 0 || claimed.compare_exchange_strong(unclaimed, batch + 1)) {
      convert(batch);
    } else {
      // A helper converts it: a batch takes tens of microseconds, less than a sleep and the
      // wake-up after it.
      while (!isConverted(batch)) sched_yield();
    }
  }
  return end(batch);
}

int ConversionBatches::convertedRows() {
  while (gapless < batches && isConverted(gapless)) ++gapless;
  return gapless == 0 ? firstRow : end(gapless - 1);
}

void* ConversionBatches::helperMain(void* argument) {
  auto* self = static_cast<ConversionBatches*>(argument);
  for (int batch; (batch = self->claimed.fetch_add(1)) < self->batches;) self->convert(batch);
  return nullptr;
}

int ConversionBatches::end(int batch) const {
  return std::min(image.height, firstRow + (batch + 1) * batchRows);
}

bool ConversionBatches::isConverted(int batch) const {
  return converted[batch].load(std::memory_order_acquire);
}

void ConversionBatches::convert(int batch) {
  const int first = firstRow + batch * batchRows;
  ConvertXImageRows(image, format, first, end(batch) - first, rgb);
  converted[batch].store(true, std::memory_order_release);
}
