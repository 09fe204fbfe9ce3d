#ifndef ZDV_CAPTURE_GRAB_SESSION_H_
#define ZDV_CAPTURE_GRAB_SESSION_H_

#include <cstdint>
#include <memory>
#include <string>

#include "capture/md5_checkpoints.h"
#include "capture/md5_stream.h"
#include "capture/pixel_view.h"
#include "capture/screen_source.h"

// Grabs of one screen, one after the other, in three steps with a result each: grab (fetch and
// convert to RGB), digest, encode. The session owns everything a grab needs between those
// steps and from one grab to the next: the source, the RGB pixels (reused, so that a grab does
// not fault in a fresh screen-sized buffer), the checkpoints of the last digest, and the
// worker that digests the rows while they are converted. Each step waits for what it reads;
// the next grab and the destructor wait for whatever still runs. Not thread-safe.
class GrabSession {
 public:
  explicit GrabSession(std::unique_ptr<ScreenSource> source);
  virtual ~GrabSession();
  GrabSession(const GrabSession&) = delete;
  GrabSession& operator=(const GrabSession&) = delete;

  // Fetches the whole screen and converts it into the session's pixels, replacing the last
  // grab; its digest is taken meanwhile. A grab that starts with the same rows as the last one
  // digests only from the first changed row on, and one that equals it keeps its digest. With
  // encodeAhead (the caller will most likely want the PNG), the PNG is made as well while the
  // digest is still being taken. False when the source gave no image; no grab is held then.
  bool grab(bool encodeAhead);

  // The last grab; empty when none is held. Valid until the next grab.
  PixelView pixels() const;

  // "0x" and 32 lowercase hexadecimal digits: the MD5 of the last grab's pixels. Empty when no
  // grab is held.
  std::string digest();

  // The PNG of the last grab, moved into *png. False, with *png empty, when no grab is held or
  // the encoding failed; the failure is logged as the PNG writer logs it.
  bool encode(std::string* png);

 private:
  // Converts image into the pixels and starts its digest. REQUIRES: nothing still reads them.
  void convert(const XImage& image);
  // Waits for the digest of the held pixels.
  void finishDigest();
  // Makes the PNG of the held pixels into *png; true on success.
  bool encodeNow(std::string* png);

  std::unique_ptr<ScreenSource> source;
  std::unique_ptr<uint8_t[]> storage;
  uint64_t capacity = 0;  // bytes in storage
  uint64_t columns = 0;
  uint64_t rows = 0;
  bool held = false;           // the pixels are a whole grab
  std::string digestText;      // of the held pixels; empty until taken
  Md5Checkpoints checkpoints;  // of digestText, when taken during a grab
  bool encodedAhead = false;   // pngAhead is the held pixels' encoding (pngMade its result)
  bool pngMade = false;
  std::string pngAhead;
  // The digest still being taken; declared last, so that it ends before what it reads.
  std::unique_ptr<Md5Stream> pendingDigest;
};

#endif  // ZDV_CAPTURE_GRAB_SESSION_H_
