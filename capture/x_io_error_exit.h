#ifndef ZDV_CAPTURE_X_IO_ERROR_EXIT_H_
#define ZDV_CAPTURE_X_IO_ERROR_EXIT_H_

#include <X11/Xlib.h>

// For an exit handler of a broken connection (XSetIOErrorExitHandler) that returns rather than
// ends the process, as its last step. Xlib unlocks the display before it calls the handler and
// leaves it unlocked, yet the call that met the break unlocks it once more on its way out:
// locking it here keeps the two even.
void RelockBrokenDisplay(Display* display);

// An exit handler that only returns, for a connection nobody reads from any more.
void IgnoreBrokenDisplay(Display* display, void* unused);

#endif  // ZDV_CAPTURE_X_IO_ERROR_EXIT_H_
