#include "tests/support/screen_resizer.h"

#include <X11/Xlib.h>

#include "tests/support/child_process.h"

namespace {

// The root window's size as a connection opened now sees it; false when none can be opened.
bool RootSize(const std::string& display, int* width, int* height) {
  Display* connection = XOpenDisplay(display.c_str());
  if (connection == nullptr) return false;
  *width = DisplayWidth(connection, DefaultScreen(connection));
  *height = DisplayHeight(connection, DefaultScreen(connection));
  XCloseDisplay(connection);
  return true;
}

}  // namespace

bool ResizeScreen(const std::string& display, int width, int height, std::string* error) {
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  ChildProcess xrandr({"xrandr", "-display", display, "--fb", size}, ChildProcess::Inherited());
  if (!xrandr.started()) {
    *error = "xrandr could not be run";
    return false;
  }
  // A screen made smaller than its output's mode is resized all the same, and then xrandr
  // fails to fit the output into it: its status says nothing, the size a new connection sees
  // does.
  if (!xrandr.waitForEnd(20000)) {
    *error = "xrandr did not end within 20 s";
    return false;
  }
  int shownWidth = 0;
  int shownHeight = 0;
  if (!RootSize(display, &shownWidth, &shownHeight)) {
    *error = "cannot connect to " + display;
    return false;
  }
  if (shownWidth != width || shownHeight != height) {
    *error = "the screen is " + std::to_string(shownWidth) + "x" + std::to_string(shownHeight) +
             " after xrandr --fb " + size + ": " + xrandr.standardError();
    return false;
  }
  return true;
}
