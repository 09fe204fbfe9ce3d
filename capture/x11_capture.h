#ifndef ZDV_CAPTURE_X11_CAPTURE_H_
#define ZDV_CAPTURE_X11_CAPTURE_H_

#include <cstdint>
#include <memory>

#include "capture/pixel_format.h"
#include "capture/round_trip_watchdog.h"
#include "capture/screen_source.h"

// Xlib's connection type; Xlib's macros stay out of this header.
struct _XDisplay;
class ShmImage;

// One open connection to an X server, fetching the whole root window of its default screen
// at the size the root window has at that fetch: through MIT-SHM when the server offers it to
// this process, else through the socket (XGetImage). The size is followed from the root's
// ConfigureNotify events, which a resize sends (through RandR, say) and which arrive without a
// round trip; the shared image is made again when it changed. Its pixel format is read when it
// opens, and for a screen whose colormap clients write, again at every fetch.
//
// A broken connection marks the capture lost instead of ending the process, as Xlib would by
// default: opening a capture replaces Xlib's process-wide I/O error handler with one that
// returns, and each capture's own exit handler records the loss. A server that does not answer
// within kAnswerBoundMs is given up the same way: the open, each fetch and the end wait for it
// that long at most, and the capture then counts as lost and unanswered. Used on one thread:
// after a break Xlib keeps the display locked for the thread that met it, which must also end
// it.
class X11Capture : public ScreenSource {
 public:
  // How long the X server may take to answer: a local server answers a round trip within
  // milliseconds and sends a whole screen within a fraction of a second, even when busy. One
  // silent this long is stopped or wedged (a hung GPU, a server stuck on a client, a machine
  // swapping), and waiting on would leave the driver without answers; a few seconds still
  // spare a server that merely stalls.
  static constexpr int32_t kAnswerBoundMs = 3000;

  // Connects to displayName, which must outlive the result. Null when the server cannot be
  // reached, does not answer within kAnswerBoundMs (then *unanswered, when given, is set), or
  // the connection breaks while it is set up; nothing is written then, the caller decides what
  // that means. Without allowSharedMemory, fetches always go through the socket.
  static std::unique_ptr<X11Capture> open(const char* displayName, bool allowSharedMemory = true,
                                          bool* unanswered = nullptr);
  ~X11Capture() override;
  X11Capture(const X11Capture&) = delete;
  X11Capture& operator=(const X11Capture&) = delete;

  uint64_t width() const override { return static_cast<uint64_t>(screenWidth); }
  uint64_t height() const override { return static_cast<uint64_t>(screenHeight); }
  // A refused request gives null rather than ending the process, and so does a screen that
  // kept changing its size through every try of one fetch.
  const XImage* fetch() override;
  void release(uint64_t wanted, uint64_t converted) override;
  void discard() override;
  const PixelFormat& pixelFormat() const override { return format; }
  bool lost() const override { return connectionLost || watchdog->fired(); }
  bool unanswered() const override { return watchdog->fired(); }

  bool usesSharedMemory() const { return shm != nullptr; }

 private:
  explicit X11Capture(_XDisplay* display);
  // The root window's pixels at the size held, through the segment or the socket.
  const XImage* fetchImage();
  // Takes the root's size changes queued so far, reading only what the socket already holds;
  // true when the size held changed. A shared image of another size is made again, and where
  // that fails fetches go through the socket.
  bool followResize();
  // Xlib's exit handler of a broken connection: records the loss and returns.
  static void MarkLost(_XDisplay* display, void* capture);

  _XDisplay* display;  // no request goes out on it once lost()
  bool connectionLost = false;
  // The connection's socket once more, which the watchdog shuts down: unlike the display's own
  // descriptor, its number cannot pass to another file while a late cut may still use it.
  int cutDescriptor;
  // Armed around every call sequence that waits for the server.
  std::unique_ptr<RoundTripWatchdog> watchdog;
  int screenNumber;               // of the default screen
  unsigned long root;             // its root window
  int screenWidth = 0;            // of the root window, as its last size change told it
  int screenHeight = 0;           // likewise
  std::unique_ptr<ShmImage> shm;  // null when fetching through the socket
  XImage* fetched = nullptr;      // the socket's last image; owned
  PixelFormat format;             // of the last fetch
  bool colorsChange = false;      // format is read again at each fetch
};

#endif  // ZDV_CAPTURE_X11_CAPTURE_H_
