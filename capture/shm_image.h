#ifndef ZDV_CAPTURE_SHM_IMAGE_H_
#define ZDV_CAPTURE_SHM_IMAGE_H_

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

#include <cstddef>
#include <memory>

// A whole-screen image in a System V shared memory segment that the X server writes into
// directly (MIT-SHM), set up once and kept for the life of the connection: making a new
// segment per grab costs more than the copy it saves. The display must outlive this object.
class ShmImage {
 public:
  // Null when the server lacks MIT-SHM, the connection is not local (a remote server would
  // attach a segment of its own machine), or the segment cannot be set up. connectionLost is
  // the connection owner's record that the connection broke, after which nothing more is sent
  // on it; it must outlive this object.
  static std::unique_ptr<ShmImage> create(Display* display, Screen* screen,
                                          const bool* connectionLost);
  virtual ~ShmImage();
  ShmImage(const ShmImage&) = delete;
  ShmImage& operator=(const ShmImage&) = delete;

  // Fetches the screen-sized area of root at (0, 0) into the shared image. The image stays
  // owned here and is overwritten by the next fetch; null when the server refused.
  const XImage* fetch(Window root);

  // Unmaps this process's view of the segment's pages until the next fetch touches them
  // again. The pixels stay in the segment, which the server keeps mapped: only the launcher's
  // resident memory shrinks, by a whole 32-bit screen, while it encodes and sends the image.
  void releasePages();

 private:
  ShmImage(Display* display, const bool* connectionLost);
  size_t segmentBytes() const;

  Display* display;
  const bool* connectionLost;
  XImage* image = nullptr;
  XShmSegmentInfo segment{};
  bool attached = false;     // by the server, which detaches by itself when it ends
  bool pagesMapped = false;  // false after releasePages, until a fetch maps them again
};

#endif  // ZDV_CAPTURE_SHM_IMAGE_H_
