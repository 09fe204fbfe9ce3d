#include "capture/x11_capture.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

#include "capture/bounded_display_open.h"
#include "capture/screen_pixel_format.h"
#include "capture/shm_image.h"
#include "capture/x_error_trap.h"
#include "capture/x_io_error_exit.h"

namespace {

// Xlib's default prints a message and exits. Returning hands the broken connection on to the
// display's exit handler, and the failed call then returns to its caller.
int ReturnFromIoError(Display*) { return 0; }

}  // namespace

std::unique_ptr<X11Capture> X11Capture::open(const char* displayName, bool allowSharedMemory,
                                             bool* unanswered) {
  bool late = false;
  Display* display = OpenDisplayWithin(displayName, kAnswerBoundMs, ReturnFromIoError, &late);
  if (unanswered != nullptr) *unanswered = late;
  if (display == nullptr) return nullptr;
  std::unique_ptr<X11Capture> capture(new X11Capture(display));
  // Before any request of ours: from here on a broken connection cannot end the process.
  XSetIOErrorExitHandler(display, &X11Capture::MarkLost, capture.get());
  {
    RoundTripWatchdog::Armed armed(capture->watchdog.get());
    Screen* screen = ScreenOfDisplay(display, capture->screenNumber);
    capture->format = ReadScreenPixelFormat(display, screen);
    capture->colorsChange = ScreenColorsChange(screen);
    if (allowSharedMemory) {
      capture->shm = ShmImage::create(display, screen, &capture->connectionLost);
    }
  }
  if (!capture->lost()) return capture;
  if (unanswered != nullptr) *unanswered = capture->unanswered();
  return nullptr;
}

void X11Capture::MarkLost(Display* display, void* capture) {
  static_cast<X11Capture*>(capture)->connectionLost = true;
  RelockBrokenDisplay(display);
}

X11Capture::X11Capture(Display* display)
    : display(display),
      cutDescriptor(fcntl(ConnectionNumber(display), F_DUPFD_CLOEXEC, 0)),
      // The read side alone wakes every wait of Xlib, which reads while it waits to write too,
      // and it makes the wait see the end of the stream, a broken connection. Shutting down
      // the write side as well would make Xlib's next write raise SIGPIPE. Without a
      // descriptor of its own (none was left) nothing is cut, and the waits are Xlib's.
      watchdog(std::make_unique<RoundTripWatchdog>(
          kAnswerBoundMs, [fd = cutDescriptor] { shutdown(fd, SHUT_RD); })),
      screenNumber(XScreenNumberOfScreen(DefaultScreenOfDisplay(display))),
      root(RootWindow(display, screenNumber)) {}

X11Capture::~X11Capture() {
  {
    // Detaching the segment and closing a live connection wait for the server.
    RoundTripWatchdog::Armed armed(watchdog.get());
    release(UINT64_MAX, UINT64_MAX);
    shm.reset();
    // Safe on a broken connection too: Xlib then sends nothing, it only frees the connection's
    // memory and closes its socket.
    XCloseDisplay(display);
  }
  // Its thread ends before the descriptor it cuts goes.
  watchdog.reset();
  if (cutDescriptor >= 0) close(cutDescriptor);
}

// The Screen record is filled when the connection opens and never refreshed.
uint64_t X11Capture::width() const {
  return static_cast<uint64_t>(DisplayWidth(display, screenNumber));
}

uint64_t X11Capture::height() const {
  return static_cast<uint64_t>(DisplayHeight(display, screenNumber));
}

const XImage* X11Capture::fetch() {
  if (lost()) return nullptr;
  RoundTripWatchdog::Armed armed(watchdog.get());
  const XImage* image = fetchImage();
  // After the pixels: a colour changed meanwhile shows in the next grab, as a pixel would.
  if (image != nullptr && colorsChange) {
    format = ReadScreenPixelFormat(display, ScreenOfDisplay(display, screenNumber));
  }
  return lost() ? nullptr : image;
}

const XImage* X11Capture::fetchImage() {
  if (shm != nullptr) return shm->fetch(root);
  if (fetched != nullptr) XDestroyImage(fetched);
  XErrorTrap trap;
  fetched = XGetImage(display, root, 0, 0, static_cast<unsigned>(width()),
                      static_cast<unsigned>(height()), AllPlanes, ZPixmap);
  return fetched;
}

void X11Capture::discard() {
  if (shm != nullptr) shm->discardPages();
  release(UINT64_MAX, UINT64_MAX);
}

void X11Capture::release(uint64_t wanted, uint64_t converted) {
  if (shm != nullptr) shm->releasePages(wanted < converted ? wanted : converted);
  if (fetched == nullptr) return;
  const uint64_t bytes =
      static_cast<uint64_t>(fetched->bytes_per_line) * static_cast<uint64_t>(fetched->height);
  if (converted < bytes) return;
  XDestroyImage(fetched);
  fetched = nullptr;
}
