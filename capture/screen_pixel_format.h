#ifndef ZDV_CAPTURE_SCREEN_PIXEL_FORMAT_H_
#define ZDV_CAPTURE_SCREEN_PIXEL_FORMAT_H_

#include <X11/Xlib.h>

#include "capture/pixel_format.h"

// The pixel format of a screen's root window, from its root visual: the masks of a TrueColor
// or DirectColor visual (DirectColor's colormap, a gamma ramp nearly always left as identity,
// is not applied), or for an indexed visual the colours its installed colormap holds now
// (read in one request; the default colormap when none is listed as installed). Not
// convertible, and described so that a warning can name the visual, when the masks are not
// contiguous runs, an indexed visual is deeper than PixelFormat::kMaxIndexedDepth, or the
// colours cannot be read. display must be connected; a refused request is trapped.
PixelFormat ReadScreenPixelFormat(Display* display, Screen* screen);

// Whether the colours behind the screen's pixel values can change while it stays connected
// (PseudoColor and GrayScale, whose cells clients write): they must then be read at each grab.
// No event announces a write to a cell, so a cached table could not be kept exact.
bool ScreenColorsChange(Screen* screen);

#endif  // ZDV_CAPTURE_SCREEN_PIXEL_FORMAT_H_
