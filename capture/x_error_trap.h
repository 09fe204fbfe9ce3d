#ifndef ZDV_CAPTURE_X_ERROR_TRAP_H_
#define ZDV_CAPTURE_X_ERROR_TRAP_H_

#include <X11/Xlib.h>

// While alive, X protocol errors are recorded instead of reaching Xlib's default handler,
// which would end the process. Errors arrive with the reply of a round trip, so a trap must
// span the request and its reply (or an XSync). Not nestable; one thread only.
class XErrorTrap {
 public:
  XErrorTrap();
  virtual ~XErrorTrap();
  XErrorTrap(const XErrorTrap&) = delete;
  XErrorTrap& operator=(const XErrorTrap&) = delete;

  // True when an error arrived since the trap was set.
  bool caught() const;

 private:
  XErrorHandler previous;
};

#endif  // ZDV_CAPTURE_X_ERROR_TRAP_H_
