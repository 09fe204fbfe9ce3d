/*
 * Replaces Xlib's process-wide error handler with one that only sets a file-level flag, until the
 * destructor restores the previous handler.
 */
#include "capture/x_error_trap.h"

namespace {

bool errorCaught = false;

int RecordError(Display*, XErrorEvent*) {
  errorCaught = true;
  return 0;
}

}  // namespace

XErrorTrap::XErrorTrap() {
  errorCaught = false;
  previous = XSetErrorHandler(RecordError);
}

XErrorTrap::~XErrorTrap() { XSetErrorHandler(previous); }

bool XErrorTrap::caught() const { return errorCaught; }
