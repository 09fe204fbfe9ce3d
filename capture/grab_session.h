#ifndef ZDV_CAPTURE_GRAB_SESSION_H_
#define ZDV_CAPTURE_GRAB_SESSION_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "capture/conversion_batches.h"
#include "capture/helper_threads.h"
#include "capture/md5_checkpoints.h"
#include "capture/pixel_view.h"
#include "capture/png_stream.h"
#include "capture/screen_source.h"

// Grabs of one screen, one after the other, in three steps with a result each: grab (fetch,
// convert to RGB and digest), digest, encode. The session owns everything a grab needs between
// those steps and from one grab to the next: the source, the RGB pixels (reused, so that a grab
// does not fault in a fresh screen-sized buffer), the checkpoints of the last digest and the
// PNG bands started meanwhile. Each step waits for what it reads; the next grab and the
// destructor wait for whatever still runs. Not thread-safe.
class GrabSession {
 public:
  explicit GrabSession(std::unique_ptr<ScreenSource> source);
  virtual ~GrabSession();
  GrabSession(const GrabSession&) = delete;
  GrabSession& operator=(const GrabSession&) = delete;

  // Fetches the whole screen and converts it into the session's pixels, replacing the last
  // grab. The digest is taken on this thread batch by batch while helpers convert the rows
  // ahead of it; a grab that starts with the same rows as the last one digests only from the
  // first changed row on, and one that equals it keeps its digest. With encodeAhead (the
  // caller will most likely want the PNG), the PNG's bands are deflated on other workers as
  // soon as their rows are converted, and it returns with them still running. False when the
  // source gave no image, or one whose pixel format cannot be converted; no grab is held then.
  bool grab(bool encodeAhead);

  // Whether the source's connection broke: no grab can succeed any more.
  bool sourceLost() const { return source->lost(); }
  // Whether it broke because the server did not answer in time.
  bool sourceUnanswered() const { return source->unanswered(); }
  // Whether the last grab failed on a pixel format that cannot be converted, which
  // unconvertibleFormat() then names.
  bool unconvertible() const { return refusedFormat; }
  const std::string& unconvertibleFormat() const { return source->pixelFormat().description(); }

  // Gives back all the source holds of the last fetch, which nothing reads once it is
  // converted, for the whole machine (ScreenSource::discard); the next grab fetches it all
  // again. Any thread may call it while no other call of the session runs. REQUIRES: digest or
  // encode returned since the last grab, so that no PNG still gives the fetch back meanwhile.
  void releaseFetch() { source->discard(); }

  // The last grab; empty when none is held. Valid until the next grab.
  PixelView pixels() const;

  // "0x" and 32 lowercase hexadecimal digits: the MD5 of the last grab's pixels. Empty when no
  // grab is held. A PNG started with the grab is finished meanwhile, on this thread.
  std::string digest();

  // The PNG of the last grab, moved into *png. False, with *png empty, when no grab is held or
  // the encoding failed; the failure is logged as the PNG writer logs it.
  bool encode(std::string* png);

 private:
  // Sizes the pixels for a grab of width x height, forgetting a digest of another size.
  void makeRoom(uint64_t width, uint64_t height);
  // Converts image by format into the pixels and digests them, handing the rows, with encodeAhead,
  // to a PNG started here. REQUIRES: nothing still reads the pixels.
  void convert(const XImage& image, const PixelFormat& format, bool encodeAhead);
  // Starts the PNG of the held pixels on its default threads, giving it the fetch's memory as
  // the rows are converted.
  void startPng();
  // Rows [0, finalRows) of the pixels are converted: the PNG may read them.
  void announce(uint64_t finalRows);
  // Finishes the PNG started, if any, keeping its result for encode.
  void finishPng();

  std::unique_ptr<ScreenSource> source;
  std::unique_ptr<uint8_t[]> storage;
  uint64_t capacity = 0;  // bytes in storage
  uint64_t columns = 0;
  uint64_t rows = 0;
  bool held = false;           // the pixels are a whole grab
  bool refusedFormat = false;  // the last fetch's pixel format cannot be converted
  uint64_t fetchRowBytes = 0;  // of the fetched image
  // The first bytes of the fetched image that are converted, and not read again: written by
  // this thread, read by the PNG's workers, which may give them back.
  std::atomic<uint64_t> convertedFetchBytes{0};
  std::string digestText;      // of the held pixels; empty until taken
  Md5Checkpoints checkpoints;  // of digestText, when taken during a grab
  bool pngFinished = false;    // png holds the held pixels' encoding, pngMade its result
  bool pngMade = false;
  std::string png;
  // The last grab's conversion and its helpers, joined at the next grab: a helper that starts
  // late has nothing to do, but the grab need not wait for it to start.
  std::unique_ptr<ConversionBatches> conversion;
  std::unique_ptr<HelperThreads> conversionHelpers;
  // What still reads the pixels: the PNG started with the grab. Declared last, so that it ends
  // before what it reads.
  std::unique_ptr<PngStream> pendingPng;
};

#endif  // ZDV_CAPTURE_GRAB_SESSION_H_
