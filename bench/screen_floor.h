#ifndef ZDV_BENCH_SCREEN_FLOOR_H_
#define ZDV_BENCH_SCREEN_FLOOR_H_

#include <cstdint>
#include <memory>
#include <string>

#include "capture/pixel_format.h"

class RgbImage;
class ShmImage;
struct _XDisplay;

// The floor of a screenshot: the same work as the launcher's without the protocol around it
// and without any allocation per grab. The fastest grab (MIT-SHM into one lasting segment),
// the direct conversion into one lasting RGB buffer, MD5, and optionally the PNG. Kept apart
// from Xlib's macros, which clash with protobuf's headers. Not thread safe.
class ScreenFloor {
 public:
  explicit ScreenFloor(const std::string& display);
  ~ScreenFloor();
  ScreenFloor(const ScreenFloor&) = delete;
  ScreenFloor& operator=(const ScreenFloor&) = delete;

  // Empty when ready; otherwise why not.
  const std::string& error() const { return error_; }

  // One grab with its digest, and with the PNG when withPng. False when a stage failed.
  bool run(bool withPng);

 private:
  _XDisplay* display = nullptr;
  std::unique_ptr<ShmImage> shm;
  std::unique_ptr<RgbImage> image;
  PixelFormat format;         // of the screen
  uint8_t* pixels = nullptr;  // the image's bytes, written by each grab
  std::string error_;
};

#endif  // ZDV_BENCH_SCREEN_FLOOR_H_
