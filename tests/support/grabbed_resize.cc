#include "tests/support/grabbed_resize.h"

#include <X11/Xlib.h>
#include <X11/Xlibint.h>

namespace {

// RandR's SetScreenSize, sent by hand: the client library of the extension is not among the
// build's dependencies, and this one request is all a test needs of it.
constexpr CARD8 kSetScreenSize = 7;
struct SetScreenSizeRequest {
  CARD8 major;
  CARD8 minor;
  CARD16 length;
  CARD32 window;
  CARD16 width;
  CARD16 height;
  CARD32 widthMillimeters;
  CARD32 heightMillimeters;
};
static_assert(sizeof(SetScreenSizeRequest) == 20, "RandR's request is 5 words");

// Any error is a refused request, not the end of the test process.
bool caughtError = false;
int RecordError(Display*, XErrorEvent*) {
  caughtError = true;
  return 0;
}

}  // namespace

GrabbedResize::GrabbedResize(const std::string& name) {
  display = XOpenDisplay(name.c_str());
  if (display == nullptr) return;
  XGrabServer(display);
  XSync(display, False);
  grabbed = true;
}

GrabbedResize::~GrabbedResize() {
  if (display == nullptr) return;
  release();
  XCloseDisplay(display);
}

bool GrabbedResize::resize(int width, int height) {
  int major = 0;
  int firstEvent = 0;
  int firstError = 0;
  if (!grabbed || !XQueryExtension(display, "RANDR", &major, &firstEvent, &firstError)) {
    return false;
  }
  XErrorHandler previous = XSetErrorHandler(RecordError);
  caughtError = false;
  LockDisplay(display);
  auto* request = static_cast<SetScreenSizeRequest*>(
      _XGetRequest(display, static_cast<CARD8>(major), sizeof(SetScreenSizeRequest)));
  request->minor = kSetScreenSize;
  request->window = static_cast<CARD32>(DefaultRootWindow(display));
  request->width = static_cast<CARD16>(width);
  request->height = static_cast<CARD16>(height);
  // About 96 dots an inch.
  request->widthMillimeters = static_cast<CARD32>(width * 254 / 960);
  request->heightMillimeters = static_cast<CARD32>(height * 254 / 960);
  UnlockDisplay(display);
  XSync(display, False);
  XSetErrorHandler(previous);
  return !caughtError;
}

void GrabbedResize::release() {
  if (!grabbed) return;
  XUngrabServer(display);
  XSync(display, False);
  grabbed = false;
}
