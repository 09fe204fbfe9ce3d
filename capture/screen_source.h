#ifndef ZDV_CAPTURE_SCREEN_SOURCE_H_
#define ZDV_CAPTURE_SCREEN_SOURCE_H_

#include <cstdint>

#include "capture/pixel_format.h"

// Xlib's image type; Xlib's macros stay out of this header.
typedef struct _XImage XImage;

// Where a grab reads the screen from: the whole root window of one X server's default screen,
// at the size it has when it is fetched, which may change from one fetch to the next (a resize
// through RandR, say). X11Capture is the real one; tests use a fake that serves images from
// memory.
class ScreenSource {
 public:
  virtual ~ScreenSource() = default;

  // The screen size as of the last fetch; before the first, as of the source's opening.
  virtual uint64_t width() const = 0;
  virtual uint64_t height() const = 0;

  // Fetches the whole screen, at its size now, as a ZPixmap image. The image stays owned by the
  // source, valid until the next fetch, release or the source's end; null when the server gave none
  // or the connection is lost.
  virtual const XImage* fetch() = 0;

  // How the pixel values of the last fetch become colours: the visual's masks, or its
  // colormap as it was at that fetch. Valid until the next fetch or the source's end.
  virtual const PixelFormat& pixelFormat() const = 0;

  // True once the connection to the server broke (the server ended, say): every fetch from
  // then on gives null, and only a new source can grab again.
  virtual bool lost() const = 0;
  // True once the connection was given up because the server did not answer in time (a
  // stopped server, say); lost() holds then too.
  virtual bool unanswered() const = 0;

  // Gives back what the last fetch holds of its first bytes, at most wanted of them and only
  // of the first converted ones, which nothing reads again: the mapping of a shared segment's
  // whole pages, or, where it cannot be split, the whole image once it is all converted.
  // Called as an encoding of the image grows, so that the file takes the room of what it no
  // longer needs instead of adding to it; the next fetch gets it all again. Any thread may call
  // it while no fetch runs. Re-capture loops keep it all, and save setting it up on every grab.
  virtual void release(uint64_t wanted, uint64_t converted) = 0;

  // Gives back all the last fetch holds, for the machine and not only for this process: a
  // shared segment's pages are freed, so the server too reads zeros there until its next copy.
  // For a source left idle a while; the next fetch sets it all up again. Any thread may call it
  // while no fetch runs.
  virtual void discard() = 0;
};

#endif  // ZDV_CAPTURE_SCREEN_SOURCE_H_
