#ifndef ZDV_CAPTURE_PNG_BAND_SET_H_
#define ZDV_CAPTURE_PNG_BAND_SET_H_

#include <pthread.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "capture/pixel_view.h"
#include "capture/png_band_encoder.h"
#include "capture/png_row_filter.h"
#include "log/mutex.h"
#include "log/thread_annotations.h"

// The bands of one PNG encoding: deflates each on a worker thread as soon as its rows are
// final, and appends their IDAT chunks to the file in order as soon as each band and those
// before it are done, so that the copying overlaps the deflating and each band's pages go back
// early: the file is never held twice. The parts of a lazy band go to whichever threads are
// free, so that the slow bands are shared. The band boundaries depend only on the image's width
// and height, and a band's parts on its size, so the bytes never depend on the number of
// threads or on when rows arrive.
// One owning thread calls rowsReady and finish; every thread is joined by finish or the
// destructor. The image and the file must outlive the set.
class PngBandSet {
 public:
  // Each band's rows are filtered by one of filters and deflated at level or, as lazyBands
  // allows, by the lazy deflater (see PngBandEncoder). At most threads threads encode, the one
  // calling finish included (1 starts none). The bands go behind what *file holds, which must
  // have Room() bytes reserved beyond its size so that it never moves. REQUIRES: a non-empty
  // image, a level the deflater accepts.
  PngBandSet(PixelView image, std::vector<PngRowFilter> filters, int level, PngLazyBands lazyBands,
             int threads, std::string* file);
  ~PngBandSet();
  PngBandSet(const PngBandSet&) = delete;
  PngBandSet& operator=(const PngBandSet&) = delete;

  // The rows of each band of an image this wide; the last band may have fewer.
  static uint64_t BandRows(uint64_t width);

  // The most bytes the bands of an image of this size can append.
  static uint64_t Room(uint64_t width, uint64_t height);

  // Rows [0, rows) are final. Starts workers for the bands that have become ready (a band's
  // filter also reads the row above it, which is final with the band's own).
  void rowsReady(uint64_t rows);

  // From now on calls grown with the most bytes the encoding may hold (the file so far, and
  // the most a band holds on each of its threads) each time rows become ready or bands are
  // appended to the file, and once at once; on whichever thread does it, one call at a time.
  void reportGrowth(std::function<void(uint64_t)> grown);

  // Encodes the bands nobody has taken on the calling thread, then joins the workers. True when
  // every band was appended; false when a band failed or rows were still missing.
  bool finish();

  // After a successful finish: the Adler-32 of all filtered bytes, and the offset in the
  // file of the last IDAT chunk, where the zlib trailer belongs.
  uint32_t adler32() const EXCLUDES(mutex);
  uint64_t lastChunkStart() const EXCLUDES(mutex);

 private:
  static void* threadMain(void* set);
  // Encodes bands on a worker, waiting for rows while more are to come.
  void work() EXCLUDES(mutex, reportLock);
  // A band to begin, or a part of a lazy band to encode.
  struct Task {
    size_t band = 0;
    uint32_t part = 0;
    bool whole = true;
  };
  // Takes a waiting part or else the next band once it is ready. A thread waits while a band
  // being begun may still bring parts, and a worker also while rows are still to come. False
  // when there is nothing left for this thread to take.
  bool take(Task* task, bool worker) EXCLUDES(mutex);
  // Does task and appends what it can; false when it failed, which stops the others.
  bool run(PngBandEncoder* encoder, const Task& task, bool worker) EXCLUDES(mutex, reportLock);
  // Begins band i: an ISA-L band is done; a lazy band's parts but the first wait for any
  // thread, and this one encodes the first.
  bool beginBand(PngBandEncoder* encoder, size_t i, bool worker) EXCLUDES(mutex, reportLock);
  // Encodes a part of band i; whoever encodes its last joins the band and appends it.
  bool encodePart(PngBandEncoder* encoder, size_t i, uint32_t part, bool worker)
      EXCLUDES(mutex, reportLock);
  void fail() EXCLUDES(mutex);
  // Marks band i done and appends every done band that has no unfinished band before it.
  void append(size_t i, bool worker) EXCLUDES(mutex, reportLock);
  // How many bands have all their rows final.
  size_t readyBands() const REQUIRES(mutex);
  // What reportGrowth reports.
  uint64_t mostHeld() const REQUIRES(mutex);
  // Calls grown with held, if reportGrowth set it.
  void reportHeld(uint64_t held) EXCLUDES(mutex, reportLock);
  void joinWorkers();

  PixelView image;
  const std::vector<PngRowFilter> filters;
  const int level;
  const PngLazyBands lazyBands;
  const int maxThreads;
  const uint64_t bandRows;
  // A band is its encoding threads' alone until marked done; mutex guards it from then on.
  std::vector<PngBand> bands;
  std::string* const file PT_GUARDED_BY(mutex);
  // Touched by the owning thread only.
  std::vector<pthread_t> workers;

  mutable Mutex mutex;
  CondVar changed;
  uint64_t finalRows GUARDED_BY(mutex) = 0;
  size_t nextBand GUARDED_BY(mutex) = 0;
  // Bands taken and not yet begun, which may bring parts.
  int beginning GUARDED_BY(mutex) = 0;
  size_t unfinished GUARDED_BY(mutex) = 0;  // bands taken and not yet done
  // Parts of begun bands that no thread has taken.
  std::deque<Task> waitingParts GUARDED_BY(mutex);
  std::vector<uint32_t> partsLeft GUARDED_BY(mutex);  // per band, its parts not yet encoded
  int idleWorkers GUARDED_BY(mutex) = 0;     // started or between tasks, not yet holding one
  bool finishing GUARDED_BY(mutex) = false;  // no more rows will come
  bool cancelled GUARDED_BY(mutex) = false;  // the set is being destroyed
  bool failed GUARDED_BY(mutex) = false;
  std::vector<bool> done GUARDED_BY(mutex);
  size_t joined GUARDED_BY(mutex) = 0;
  uint32_t adler GUARDED_BY(mutex) = 1;
  uint64_t lastChunk GUARDED_BY(mutex) = 0;

  // Never held together with mutex.
  Mutex reportLock;
  std::function<void(uint64_t)> grown GUARDED_BY(reportLock);
};

#endif  // ZDV_CAPTURE_PNG_BAND_SET_H_
