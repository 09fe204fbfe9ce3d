#ifndef ZDV_TESTS_SUPPORT_GRABBED_RESIZE_H_
#define ZDV_TESTS_SUPPORT_GRABBED_RESIZE_H_

#include <string>

// Xlib's connection type; Xlib's macros stay out of this header.
struct _XDisplay;

// A client that holds its X server grabbed, so that the server reads no other client's
// requests, and resizes the screen through RandR meanwhile: a request another client sent
// during the grab is served after the resize, whose ConfigureNotify that client gets ahead of
// the reply. For tests of what a resize does to a request already on its way. Not thread safe.
class GrabbedResize {
 public:
  // Connects to display and grabs the server; check held().
  explicit GrabbedResize(const std::string& display);
  // Releases the grab, if still held, and disconnects.
  ~GrabbedResize();
  GrabbedResize(const GrabbedResize&) = delete;
  GrabbedResize& operator=(const GrabbedResize&) = delete;

  bool held() const { return grabbed; }
  // Gives the screen the size width x height (RandR's SetScreenSize); false when the server
  // has no RandR or refused the size (one smaller than an output's mode, say).
  bool resize(int width, int height);
  // Lets the server read the other clients' requests again.
  void release();

 private:
  _XDisplay* display = nullptr;
  bool grabbed = false;
};

#endif  // ZDV_TESTS_SUPPORT_GRABBED_RESIZE_H_
