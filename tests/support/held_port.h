#ifndef ZDV_TESTS_SUPPORT_HELD_PORT_H_
#define ZDV_TESTS_SUPPORT_HELD_PORT_H_

#include <cstdint>

// A loopback TCP port held while this lives: bound, never listening. A connection to it is
// refused, and the system hands it to no socket that asks for a free port, so tests running
// side by side cannot take it. A component that binds it itself with SO_REUSEADDR (as the
// driver's listener does) still may, since nothing listens on it. Not thread safe.
class HeldPort {
 public:
  HeldPort();
  ~HeldPort();
  HeldPort(const HeldPort&) = delete;
  HeldPort& operator=(const HeldPort&) = delete;

  // 0 when no port could be bound.
  uint16_t port() const { return number; }

 private:
  int fd = -1;
  uint16_t number = 0;
};

#endif  // ZDV_TESTS_SUPPORT_HELD_PORT_H_
