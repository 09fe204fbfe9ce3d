#ifndef ZDV_LINK_SOCKET_BASE_H_
#define ZDV_LINK_SOCKET_BASE_H_

#include <cstdint>

// Milliseconds of the steady clock, which never jumps with the wall clock: the time base of
// the deadlines below.
int64_t SteadyNowMs();

// Waits until descriptor is ready for events (poll's) or the steady-clock time deadlineMs
// passes (below 0: no deadline), through interruptions: 1 when ready, 0 when the deadline
// passed, -1 on an error, and -1 with errno ECANCELED as soon as stopDescriptor (unless -1)
// is readable. descriptor may be -1 too, for a wait on stopDescriptor and the clock alone.
int PollUntil(int descriptor, short events, int64_t deadlineMs, int stopDescriptor = -1);

// Owns one socket descriptor (-1 when it holds none) and closes it exactly once.
// Not thread safe; never copied or shared.
class SocketBase {
 public:
  // A new IPv4 TCP stream socket, close-on-exec. When creation fails the object holds no
  // descriptor and every later call on it fails.
  SocketBase();
  // Adopts descriptor, which may be -1 (an accepted connection, one end of a socketpair).
  explicit SocketBase(int descriptor);
  virtual ~SocketBase();
  SocketBase(const SocketBase&) = delete;
  SocketBase& operator=(const SocketBase&) = delete;

  // Closes the descriptor if one is held; later calls do nothing.
  virtual void close();

  int descriptor() const { return fd; }

 protected:
  int fd;
};

#endif  // ZDV_LINK_SOCKET_BASE_H_
