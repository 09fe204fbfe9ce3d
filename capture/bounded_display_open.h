#ifndef ZDV_CAPTURE_BOUNDED_DISPLAY_OPEN_H_
#define ZDV_CAPTURE_BOUNDED_DISPLAY_OPEN_H_

#include <cstdint>

// Xlib's connection type; Xlib's macros stay out of this header.
struct _XDisplay;

// XOpenDisplay(displayName), waited for boundMs at most: a server that accepts the connection
// and never answers its set-up (a stopped one) would hold XOpenDisplay for ever, and its socket
// is not known until XOpenDisplay returns, so nothing could cut it. The open runs on a thread
// of its own instead; one that overruns the bound is left to close what it opens, whenever
// that is, and until then the same display is not tried again: *unanswered is set at once, so
// a server that stays silent costs one waiting thread, not one per call. Null when the server
// cannot be reached (*unanswered false) or has not answered (true). Xlib's I/O error handler
// must return (X11Capture sets one). Thread-safe.
_XDisplay* OpenDisplayWithin(const char* displayName, int32_t boundMs, bool* unanswered);

#endif  // ZDV_CAPTURE_BOUNDED_DISPLAY_OPEN_H_
