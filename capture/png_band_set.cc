#include "capture/png_band_set.h"

#include <pthread.h>
#include <zlib.h>

#include <algorithm>


PngBandSet::PngBandSet(PixelView image, PngFilter filter, int level, uint64_t bandRows)
    : image(image),
      filter(filter),
      level(level),
      bands((image.height() + bandRows - 1) / bandRows),
      done(bands.size(), false) {
  for (size_t i = 0; i < bands.size(); ++i) {
    bands[i].firstRow = i * bandRows;
    bands[i].endRow = std::min(image.height(), bands[i].firstRow + bandRows);
  }
}

uint64_t PngBandSet::room() const {
  const uint64_t lineBytes = image.width() * 3 + 1;
  uint64_t total = 0;
  for (const PngBand& band : bands) {
    total += PngBandEncoder::RoomFor((band.endRow - band.firstRow) * lineBytes);
  }
  return total;
}

bool PngBandSet::encodeInto(std::string* target, int threads) {
  file = target;
  std::vector<pthread_t> helpers;
  const uint64_t wanted = std::min<uint64_t>(bands.size(), std::max(1, threads));
  for (uint64_t i = 1; i < wanted; ++i) {
    pthread_t thread;
    // A thread that cannot be started leaves its share to the others.
    if (pthread_create(&thread, nullptr, &PngBandSet::threadMain, this) != 0) break;
    helpers.push_back(thread);
  }
  encodeBands();
  for (pthread_t thread : helpers) pthread_join(thread, nullptr);
  return !failed && joined == bands.size();
}

void* PngBandSet::threadMain(void* set) {
  static_cast<PngBandSet*>(set)->encodeBands();
  return nullptr;
}

void PngBandSet::encodeBands() {
  PngBandEncoder encoder(image, filter, level);
  for (;;) {
    size_t i;
    {
      std::lock_guard<std::mutex> lock(mutex);
      // After a failure the rest are not worth encoding.
      if (failed || nextBand == bands.size()) return;
      i = nextBand++;
    }
    // The band is this thread's alone until it is marked done.
    if (!encoder.encode(&bands[i], i == 0, i + 1 == bands.size())) {
      std::lock_guard<std::mutex> lock(mutex);
      failed = true;
      return;
    }
    finish(i);
  }
}

void PngBandSet::finish(size_t i) {
  std::lock_guard<std::mutex> lock(mutex);
  done[i] = true;
  const uint64_t lineBytes = image.width() * 3 + 1;
  for (; joined < bands.size() && done[joined]; ++joined) {
    PngBand& band = bands[joined];
    lastChunk = file->size() + band.lastChunk;
    file->append(reinterpret_cast<const char*>(band.chunks.data()), band.size);
    band.chunks.release();
    const auto filtered = static_cast<z_off_t>((band.endRow - band.firstRow) * lineBytes);
    adler = static_cast<uint32_t>(adler32_combine(adler, band.adler, filtered));
  }
}
