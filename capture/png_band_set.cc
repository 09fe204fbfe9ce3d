#include "capture/png_band_set.h"

#include <zlib.h>

#include <algorithm>
#include <utility>

namespace {

// Filtered bytes per band. Each band restarts the deflate window and ends with a sync flush,
// which costs flat screens a fraction of a percent at this size (smaller bands cost more and
// add set-up time), while a 1920x1080 screen still gives six bands to share out.
constexpr uint64_t kBandBytes = uint64_t{1024} * 1024;

}  // namespace

PngBandSet::PngBandSet(PixelView image, std::vector<PngRowFilter> filters, int level,
                       PngLazyBands lazyBands, int threads, std::string* file)
    : image(image),
      filters(std::move(filters)),
      level(level),
      lazyBands(lazyBands),
      maxThreads(std::max(1, threads)),
      bandRows(BandRows(image.width())),
      bands((image.height() + bandRows - 1) / bandRows),
      file(file),
      partsLeft(bands.size(), 0),
      done(bands.size(), false) {
  for (size_t i = 0; i < bands.size(); ++i) {
    bands[i].firstRow = i * bandRows;
    bands[i].endRow = std::min(image.height(), bands[i].firstRow + bandRows);
  }
}

PngBandSet::~PngBandSet() {
  {
    MutexLock lock(&mutex);
    cancelled = true;
  }
  changed.notifyAll();
  joinWorkers();
}

uint64_t PngBandSet::BandRows(uint64_t width) {
  return std::max<uint64_t>(1, kBandBytes / (width * 3 + 1));
}

uint64_t PngBandSet::Room(uint64_t width, uint64_t height) {
  const uint64_t lineBytes = width * 3 + 1;
  const uint64_t rows = BandRows(width);
  return height / rows * PngBandEncoder::RoomFor(rows * lineBytes) +
         (height % rows == 0 ? 0 : PngBandEncoder::RoomFor(height % rows * lineBytes));
}

void PngBandSet::rowsReady(uint64_t rows) {
  int toStart = 0;
  uint64_t held = 0;
  {
    MutexLock lock(&mutex);
    finalRows = std::max(finalRows, std::min(rows, image.height()));
    if (failed || cancelled) return;
    held = mostHeld();
    // One worker for every part that the ready bands may bring and no idle worker will take,
    // within the cap.
    const size_t untaken =
        (readyBands() - nextBand) * PngBandEncoder::PartsOf(bandRows, image.width() * 3 + 1);
    const size_t room = static_cast<size_t>(maxThreads - 1) - workers.size();
    while (static_cast<size_t>(toStart) < room &&
           untaken > static_cast<size_t>(idleWorkers) + toStart) {
      ++toStart;
    }
    idleWorkers += toStart;
  }
  changed.notifyAll();
  for (; toStart > 0; --toStart) {
    pthread_t thread;
    if (pthread_create(&thread, nullptr, &PngBandSet::threadMain, this) != 0) {
      // The bands it would have taken are left to the others and to finish.
      MutexLock lock(&mutex);
      idleWorkers -= toStart;
      break;
    }
    workers.push_back(thread);
  }
  reportHeld(held);
}

void PngBandSet::reportGrowth(std::function<void(uint64_t)> report) {
  uint64_t held;
  {
    MutexLock lock(&mutex);
    held = mostHeld();
  }
  {
    MutexLock lock(&reportLock);
    grown = std::move(report);
  }
  reportHeld(held);
}

void PngBandSet::reportHeld(uint64_t held) {
  // Outside the bands' lock: what the report sets off (giving memory back, say) keeps no
  // thread from its next band.
  MutexLock lock(&reportLock);
  if (grown) grown(held);
}

bool PngBandSet::finish() {
  {
    MutexLock lock(&mutex);
    finishing = true;
  }
  changed.notifyAll();
  PngBandEncoder encoder(image, filters, level, lazyBands);
  Task task;
  while (take(&task, false) && run(&encoder, task, false)) {
  }
  joinWorkers();
  MutexLock lock(&mutex);
  return !failed && joined == bands.size();
}

void* PngBandSet::threadMain(void* set) {
  static_cast<PngBandSet*>(set)->work();
  return nullptr;
}

void PngBandSet::work() {
  PngBandEncoder encoder(image, filters, level, lazyBands);
  Task task;
  while (take(&task, true) && run(&encoder, task, true)) {
  }
}

bool PngBandSet::take(Task* task, bool worker) {
  MutexLock lock(&mutex);
  for (;;) {
    // After a failure the rest are not worth encoding.
    if (cancelled || failed) break;
    // A band before a part: a band for ISA-L takes longer than a part, and the longest tasks
    // go first. But no more bands at once than threads, so that what they hold stays bounded.
    const bool bandReady = nextBand < readyBands();
    if (bandReady && (unfinished < static_cast<size_t>(maxThreads) || waitingParts.empty())) {
      *task = Task{nextBand++, 0, true};
      ++beginning;
      ++unfinished;
      if (worker) --idleWorkers;
      return true;
    }
    if (!waitingParts.empty()) {
      *task = waitingParts.front();
      waitingParts.pop_front();
      if (worker) --idleWorkers;
      return true;
    }
    if (beginning == 0 && (nextBand == bands.size() || !worker || finishing)) break;
    changed.wait(mutex);
  }
  if (worker) --idleWorkers;
  return false;
}

bool PngBandSet::run(PngBandEncoder* encoder, const Task& task, bool worker) {
  return task.whole ? beginBand(encoder, task.band, worker)
                    : encodePart(encoder, task.band, task.part, worker);
}

bool PngBandSet::beginBand(PngBandEncoder* encoder, size_t i, bool worker) {
  // The band is this thread's alone until its parts are handed out or it is marked done.
  PngBand& band = bands[i];
  const bool begun = encoder->begin(&band, i == 0, i + 1 == bands.size());
  const auto parts = static_cast<uint32_t>(band.partSizes.size());
  {
    MutexLock lock(&mutex);
    --beginning;
    if (!begun) failed = true;
    if (begun && parts > 0) {
      partsLeft[i] = parts;
      for (uint32_t part = 1; part < parts; ++part) waitingParts.push_back(Task{i, part, false});
    }
  }
  changed.notifyAll();
  if (!begun) return false;
  if (parts > 0) return encodePart(encoder, i, 0, worker);
  append(i, worker);
  return true;
}

bool PngBandSet::encodePart(PngBandEncoder* encoder, size_t i, uint32_t part, bool worker) {
  // Each part writes its own slots of the band; the lock orders them before the join.
  if (!encoder->encodePart(&bands[i], part, i + 1 == bands.size())) {
    fail();
    return false;
  }
  bool joins = false;
  {
    MutexLock lock(&mutex);
    joins = --partsLeft[i] == 0;
    if (!joins && worker) ++idleWorkers;
  }
  if (!joins) return true;
  PngBandEncoder::joinParts(&bands[i]);
  append(i, worker);
  return true;
}

void PngBandSet::fail() {
  {
    MutexLock lock(&mutex);
    failed = true;
  }
  changed.notifyAll();
}

void PngBandSet::append(size_t i, bool worker) {
  MutexLock lock(&mutex);
  if (worker) ++idleWorkers;
  done[i] = true;
  --unfinished;
  const uint64_t lineBytes = image.width() * 3 + 1;
  const size_t before = joined;
  for (; joined < bands.size() && done[joined]; ++joined) {
    PngBand& band = bands[joined];
    lastChunk = file->size() + band.lastChunk;
    file->append(reinterpret_cast<const char*>(band.chunks.data()), band.size);
    band.chunks.release();
    const auto filtered = static_cast<z_off_t>((band.endRow - band.firstRow) * lineBytes);
    adler = static_cast<uint32_t>(adler32_combine(adler, band.adler, filtered));
  }
  if (joined == before) return;
  const uint64_t held = mostHeld();
  lock.unlock();
  reportHeld(held);
}

size_t PngBandSet::readyBands() const {
  if (finalRows >= image.height()) return bands.size();
  return static_cast<size_t>(finalRows / bandRows);
}

uint64_t PngBandSet::mostHeld() const {
  const uint64_t bandHeld = PngBandEncoder::HeldFor(bandRows * (image.width() * 3 + 1));
  return file->size() + static_cast<uint64_t>(maxThreads) * bandHeld;
}

void PngBandSet::joinWorkers() {
  for (pthread_t thread : workers) pthread_join(thread, nullptr);
  workers.clear();
}

uint32_t PngBandSet::adler32() const {
  MutexLock lock(&mutex);
  return adler;
}

uint64_t PngBandSet::lastChunkStart() const {
  MutexLock lock(&mutex);
  return lastChunk;
}
