#ifndef ZDV_CAPTURE_X11_CAPTURE_H_
#define ZDV_CAPTURE_X11_CAPTURE_H_

#include <X11/Xlib.h>

#include <cstdint>
#include <memory>

#include "capture/rgb_image.h"
#include "capture/shm_image.h"

// One open connection to an X server that grabs the whole root window of its default screen,
// at the screen size recorded when the connection was opened.
class X11Capture {
 public:
  // Connects to displayName, which must outlive this object. When the server cannot be
  // reached, writes "Unable to access DISPLAY <name>!" to standard error and exits the
  // process with status 1. Grabs through MIT-SHM when the server offers it to this process,
  // unless allowSharedMemory is false.
  explicit X11Capture(const char* displayName, bool allowSharedMemory = true);
  virtual ~X11Capture();
  X11Capture(const X11Capture&) = delete;
  X11Capture& operator=(const X11Capture&) = delete;

  // Replaces the image of the last grab with a new grab of the root window. The image stays
  // owned here, valid until the next grab; null when the server gave no image (then the
  // previous image is gone too).
  RgbImage* grab();

  // Drops this process's mapping of the shared segment's pages (the next grab maps them
  // again), so that a screen-sized allocation such as a PNG can take their place. Re-capture
  // loops keep them, and so save a page fault per page on every grab.
  void releaseSharedPages();

  uint64_t screenWidth() const;
  uint64_t screenHeight() const;
  bool usesSharedMemory() const { return shm != nullptr; }

 private:
  Display* display = nullptr;
  Screen* screen = nullptr;
  std::unique_ptr<RgbImage> image;
  Window root = 0;
  std::unique_ptr<ShmImage> shm;  // null when grabbing through the socket
};

#endif  // ZDV_CAPTURE_X11_CAPTURE_H_
