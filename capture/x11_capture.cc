#include "capture/x11_capture.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "capture/shm_image.h"
#include "capture/x_error_trap.h"

std::unique_ptr<X11Capture> X11Capture::open(const char* displayName, bool allowSharedMemory) {
  Display* display = XOpenDisplay(displayName);
  if (display == nullptr) return nullptr;
  std::unique_ptr<X11Capture> capture(new X11Capture(display));
  if (allowSharedMemory) {
    capture->shm = ShmImage::create(display, ScreenOfDisplay(display, capture->screenNumber));
  }
  return capture;
}

X11Capture::X11Capture(Display* display)
    : display(display),
      screenNumber(XScreenNumberOfScreen(DefaultScreenOfDisplay(display))),
      root(RootWindow(display, screenNumber)) {}

X11Capture::~X11Capture() {
  release();
  shm.reset();
  XCloseDisplay(display);
}

// The Screen record is filled when the connection opens and never refreshed.
uint64_t X11Capture::width() const {
  return static_cast<uint64_t>(DisplayWidth(display, screenNumber));
}

uint64_t X11Capture::height() const {
  return static_cast<uint64_t>(DisplayHeight(display, screenNumber));
}

const XImage* X11Capture::fetch() {
  if (shm != nullptr) return shm->fetch(root);
  if (fetched != nullptr) XDestroyImage(fetched);
  XErrorTrap trap;
  fetched = XGetImage(display, root, 0, 0, static_cast<unsigned>(width()),
                      static_cast<unsigned>(height()), AllPlanes, ZPixmap);
  return fetched;
}

void X11Capture::release() {
  if (shm != nullptr) shm->releasePages();
  if (fetched != nullptr) XDestroyImage(fetched);
  fetched = nullptr;
}
