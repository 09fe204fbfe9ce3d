#ifndef ZDV_CAPTURE_BOUNDED_DISPLAY_OPEN_H_
#define ZDV_CAPTURE_BOUNDED_DISPLAY_OPEN_H_

#include <cstdint>

// Xlib's connection type and I/O error handler; Xlib's macros stay out of this header.
struct _XDisplay;
using IoErrorHandler = int (*)(_XDisplay*);

// XOpenDisplay(displayName), waited for boundMs at most: a server that accepts the connection
// and never answers its set-up (a stopped one) would hold XOpenDisplay for ever, and its socket
// is not known until XOpenDisplay returns, so nothing could cut it. The open runs on a thread
// of its own instead, after ioErrorHandler, which must return, became Xlib's I/O error handler.
// One that overruns the bound is left to close what it opens, whenever that is. Until then it
// holds Xlib's process-wide lock (Xlib keeps it through the connection set-up), which every
// open and every change of an error handler waits for: so the next call waits for it to end,
// within its own bound, before it tries again. A server that stays silent costs one waiting
// thread, not one per call. Null when the server cannot be reached (*unanswered false) or has
// not answered within boundMs (true). Thread-safe.
_XDisplay* OpenDisplayWithin(const char* displayName, int32_t boundMs,
                             IoErrorHandler ioErrorHandler, bool* unanswered);

// Whether an open that overran its bound still runs, inside Xlib.
bool DisplayOpenWaiting();

#endif  // ZDV_CAPTURE_BOUNDED_DISPLAY_OPEN_H_
