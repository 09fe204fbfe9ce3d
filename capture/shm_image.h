#ifndef ZDV_CAPTURE_SHM_IMAGE_H_
#define ZDV_CAPTURE_SHM_IMAGE_H_

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

#include <cstddef>
#include <cstdint>
#include <memory>

// A whole-screen image in a System V shared memory segment that the X server writes into
// directly (MIT-SHM), set up once and kept while the screen keeps its size: making a new
// segment per grab costs more than the copy it saves. The display must outlive this object.
class ShmImage {
 public:
  // An image of width x height pixels of screen's default visual. Null when the server lacks
  // MIT-SHM, the connection is not local (a remote server would attach a segment of its own
  // machine), or the segment cannot be set up. connectionLost is the connection owner's record
  // that the connection broke, after which nothing more is sent on it; it must outlive this
  // object.
  static std::unique_ptr<ShmImage> create(Display* display, Screen* screen, int width, int height,
                                          const bool* connectionLost);
  virtual ~ShmImage();
  ShmImage(const ShmImage&) = delete;
  ShmImage& operator=(const ShmImage&) = delete;

  // Fetches the image-sized area of root at (0, 0) into the shared image. The image stays
  // owned here and is overwritten by the next fetch; null when the server refused.
  const XImage* fetch(Window root);

  // Unmaps this process's view of the segment's whole pages within its first bytes (the whole
  // segment once bytes cover it) until the next fetch maps them again. The pixels stay in the
  // segment, which the server keeps mapped: only the launcher's resident memory shrinks, by as much
  // as an image being encoded takes meanwhile. Any thread may call it while no fetch runs.
  void releasePages(uint64_t bytes);
  // Frees the whole segment's pages, the server's view of them too: unmapping them here alone
  // leaves them in the segment, which the server keeps mapped, so the machine would go on
  // holding a frame nobody reads. The next fetch's copy gets fresh pages. Any thread may call
  // it while no fetch runs.
  void discardPages();

 private:
  ShmImage(Display* display, const bool* connectionLost);
  size_t segmentBytes() const;

  Display* display;
  const bool* connectionLost;
  XImage* image = nullptr;
  XShmSegmentInfo segment{};
  bool attached = false;  // by the server, which detaches by itself when it ends
  // The segment's first bytes have no pages mapped here: all of them until the first fetch,
  // then those released since the last fetch.
  size_t unmappedBytes = 0;
};

#endif  // ZDV_CAPTURE_SHM_IMAGE_H_
