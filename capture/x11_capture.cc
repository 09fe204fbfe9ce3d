#include "capture/x11_capture.h"

#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>

#include "capture/x_error_trap.h"

X11Capture::X11Capture(const char* displayName, bool allowSharedMemory) {
  display = XOpenDisplay(displayName);
  if (display == nullptr) {
    std::fprintf(stderr, "Unable to access DISPLAY %s!\n", displayName);
    std::exit(1);
  }
  screen = DefaultScreenOfDisplay(display);
  root = RootWindow(display, XScreenNumberOfScreen(screen));
  if (allowSharedMemory) shm = ShmImage::create(display, screen);
}

X11Capture::~X11Capture() {
  image.reset();
  shm.reset();
  XCloseDisplay(display);
}

RgbImage* X11Capture::grab() {
  // The last image's pixel storage becomes the next one's.
  PixelStorage storage;
  if (image != nullptr) storage = image->releasePixels();
  image.reset();
  if (shm != nullptr) {
    if (const XImage* shared = shm->fetch(root)) {
      image = std::make_unique<RgbImage>(*shared, std::move(storage));
    }
    return image.get();
  }

  XImage* fetched;
  {
    // A failed request (the screen shrank since the connection opened, say) gives no image
    // rather than ending the process.
    XErrorTrap trap;
    fetched = XGetImage(display, root, 0, 0, WidthOfScreen(screen), HeightOfScreen(screen),
                        AllPlanes, ZPixmap);
  }
  if (fetched == nullptr) return nullptr;
  image = std::make_unique<RgbImage>(*fetched, std::move(storage));
  XDestroyImage(fetched);
  return image.get();
}

void X11Capture::releaseSharedPages() {
  if (shm != nullptr) shm->releasePages();
}

uint64_t X11Capture::screenWidth() const { return static_cast<uint64_t>(WidthOfScreen(screen)); }

uint64_t X11Capture::screenHeight() const { return static_cast<uint64_t>(HeightOfScreen(screen)); }
