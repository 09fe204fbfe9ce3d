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

// Fetches of one grab while the screen goes on changing its size: each later one is at the
// size that the last one's reply brought news of. A screen resized at every try has no one
// picture to give.
constexpr int kFetchesPerGrab = 3;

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
  bool measured;
  {
    RoundTripWatchdog::Armed armed(capture->watchdog.get());
    Screen* screen = ScreenOfDisplay(display, capture->screenNumber);
    // Asked for the size changes first and the size then, so that no change falls between.
    XSelectInput(display, capture->root, StructureNotifyMask);
    Window rootOfRoot;
    int x, y;
    unsigned width, height, border, depth;
    measured = XGetGeometry(display, capture->root, &rootOfRoot, &x, &y, &width, &height, &border,
                            &depth) != 0;
    if (measured) {
      capture->screenWidth = static_cast<int>(width);
      capture->screenHeight = static_cast<int>(height);
      capture->format = ReadScreenPixelFormat(display, screen);
      capture->colorsChange = ScreenColorsChange(screen);
      if (allowSharedMemory) {
        capture->shm = ShmImage::create(display, screen, capture->screenWidth,
                                        capture->screenHeight, &capture->connectionLost);
      }
    }
  }
  if (measured && !capture->lost()) return capture;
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

const XImage* X11Capture::fetch() {
  if (lost()) return nullptr;
  // The size changes followed, the pixels and the colormap: all wait for the server.
  RoundTripWatchdog::Armed armed(watchdog.get());
  // A change told since the last fetch is followed before the pixels are fetched. One the
  // server made before it read the fetch is told by an event ahead of the reply: that fetch
  // had the old size (refused when the screen shrank, the old top-left part when it grew).
  followResize();
  const XImage* image = nullptr;
  for (int fetches = 0; fetches < kFetchesPerGrab && !lost(); ++fetches) {
    image = fetchImage();
    if (lost() || !followResize()) break;
    image = nullptr;
  }
  if (lost()) return nullptr;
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
  fetched = XGetImage(display, root, 0, 0, static_cast<unsigned>(screenWidth),
                      static_cast<unsigned>(screenHeight), AllPlanes, ZPixmap);
  return fetched;
}

bool X11Capture::followResize() {
  int width = screenWidth;
  int height = screenHeight;
  XEvent event;
  // Only the root's structure events are selected, and of those only ConfigureNotify can come
  // for a root window: nothing else piles up in the queue.
  while (!connectionLost && XCheckTypedWindowEvent(display, root, ConfigureNotify, &event)) {
    width = event.xconfigure.width;
    height = event.xconfigure.height;
  }
  if (connectionLost || (width == screenWidth && height == screenHeight)) return false;
  screenWidth = width;
  screenHeight = height;
  if (shm != nullptr) {
    // The old segment goes first: the two need not take the room of both screens at once.
    shm.reset();
    shm = ShmImage::create(display, ScreenOfDisplay(display, screenNumber), width, height,
                           &connectionLost);
  }
  return true;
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
