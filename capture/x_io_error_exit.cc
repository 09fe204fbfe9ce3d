#include "capture/x_io_error_exit.h"

#include <X11/Xlibint.h>

void RelockBrokenDisplay(Display* display) { LockDisplay(display); }

void IgnoreBrokenDisplay(Display* display, void*) { RelockBrokenDisplay(display); }
