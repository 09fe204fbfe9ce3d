// A small X11 program that maps a window with coloured rectangles and some text, and crashes
// (a store through a bad pointer) on SIGUSR1 or after --crash-after-ms milliseconds.
//   demo_window_target [--crash-after-ms MS] [--title TEXT]
// The picture never changes, so two screenshots of it have the same digest.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <signal.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr int kWidth = 480;
constexpr int kHeight = 320;
constexpr int kPollMs = 20;

// Written by the signal handler and read by the main loop. The handler only sets it, so the crash
// happens in Crash(), called from main(), and not in a signal frame.
volatile sig_atomic_t crashRequested = 0;

void OnCrashSignal(int) { crashRequested = 1; }

// A steady clock, so setting the system time does not move the crash deadline.
int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

unsigned long Pixel(Display* display, unsigned short red, unsigned short green,
                    unsigned short blue) {
  XColor color = {};
  color.red = red;
  color.green = green;
  color.blue = blue;
  color.flags = DoRed | DoGreen | DoBlue;
  if (!XAllocColor(display, DefaultColormap(display, DefaultScreen(display)), &color)) {
    // Without a colour cell the box turns black, but drawing goes on.
    return BlackPixel(display, DefaultScreen(display));
  }
  return color.pixel;
}

void Draw(Display* display, Window window, GC gc, const std::string& title) {
  struct Box {
    int x, y, width, height;
    unsigned short red, green, blue;
  };
  const Box boxes[] = {
      {20, 60, 130, 90, 0xe000, 0x3000, 0x3000},
      {170, 60, 130, 90, 0x3000, 0xb000, 0x4000},
      {320, 60, 130, 90, 0x3000, 0x5000, 0xe000},
      {20, 170, 430, 40, 0xf000, 0xc000, 0x2000},
  };
  for (const Box& box : boxes) {
    XSetForeground(display, gc, Pixel(display, box.red, box.green, box.blue));
    XFillRectangle(display, window, gc, box.x, box.y, box.width, box.height);
  }
  XSetForeground(display, gc, WhitePixel(display, DefaultScreen(display)));
  // XDrawRectangle covers one pixel more than the width and height it is given: x runs from 10 to
  // 469 and y from 10 to 309, which leaves 10 pixels free on every side.
  XDrawRectangle(display, window, gc, 10, 10, kWidth - 21, kHeight - 21);
  XDrawString(display, window, gc, 24, 36, title.c_str(), static_cast<int>(title.size()));
  const char kLine[] = "Screenshots of this window are taken by the launcher.";
  // sizeof counts the terminating NUL, which is not part of the text.
  XDrawString(display, window, gc, 24, 250, kLine, static_cast<int>(sizeof kLine - 1));
  XFlush(display);
}

// Not inlined, so that the crash happens in a frame of its own.
__attribute__((noinline)) void Crash() {
  // The address lies in the lowest page, which Linux normally keeps unmapped, so the store raises
  // SIGSEGV.
  volatile int* bad = reinterpret_cast<volatile int*>(static_cast<uintptr_t>(0x10));
  *bad = 42;
}

}  // namespace

int main(int argc, char** argv) {
  long crashAfterMs = -1;
  std::string title = "ZoderUzedivev demo target";
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--crash-after-ms") == 0 && i + 1 < argc) {
      crashAfterMs = std::strtol(argv[++i], nullptr, 10);
    } else if (std::strcmp(argv[i], "--title") == 0 && i + 1 < argc) {
      title = argv[++i];
    } else {
      std::fprintf(stderr, "usage: %s [--crash-after-ms MS] [--title TEXT]\n", argv[0]);
      return 2;
    }
  }
  signal(SIGUSR1, OnCrashSignal);

  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "%s: cannot open the X display\n", argv[0]);
    return 2;
  }
  const int screen = DefaultScreen(display);
  Window window =
      XCreateSimpleWindow(display, RootWindow(display, screen), 40, 40, kWidth, kHeight, 0,
                          BlackPixel(display, screen), Pixel(display, 0x1800, 0x2000, 0x4000));
  XStoreName(display, window, title.c_str());
  // Selected before the window is mapped; otherwise the first Expose could be missed and the
  // window would stay undrawn.
  XSelectInput(display, window, ExposureMask);
  XMapWindow(display, window);
  GC gc = XCreateGC(display, window, 0, nullptr);
  XFlush(display);

  // -1 means no timed crash, while --crash-after-ms 0 crashes on the first pass of the loop.
  const int64_t crashAt = crashAfterMs >= 0 ? SteadyMs() + crashAfterMs : -1;
  pollfd entry = {ConnectionNumber(display), POLLIN, 0};
  for (;;) {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      // count is the number of Expose events still to follow in the series, so only the last one
      // triggers a redraw, which repaints the whole picture.
      if (event.type == Expose && event.xexpose.count == 0) Draw(display, window, gc, title);
    }
    if (crashRequested || (crashAt >= 0 && SteadyMs() >= crashAt)) Crash();
    // Wakes for X traffic or after 20 ms, so a deadline, or a signal that arrives just before the
    // call, is noticed with little delay.
    poll(&entry, 1, kPollMs);
  }
}
