#ifndef ZDV_TESTS_SUPPORT_LINK_TEST_UTIL_H_
#define ZDV_TESTS_SUPPORT_LINK_TEST_UTIL_H_

// Real connections for the link's tests: socketpairs and loopback TCP, every wait bounded.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/frame_bytes.h"

namespace link_test {

using Bytes = ::Bytes;

// Longest any blocking call in a test may wait before it fails instead of hanging.
constexpr int kWaitLimitMs = 5000;

// Closes its descriptor when it goes.
class ScopedFd {
 public:
  explicit ScopedFd(int fd = -1) : fd(fd) {}
  ~ScopedFd() { reset(); }
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;
  int get() const { return fd; }
  // Gives the descriptor away.
  int release() {
    int held = fd;
    fd = -1;
    return held;
  }
  void reset(int other = -1) {
    if (fd != -1) ::close(fd);
    fd = other;
  }

 private:
  int fd;
};

inline void BoundWaits(int fd) {
  timeval limit = {kWaitLimitMs / 1000, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
}

// A connected pair of stream sockets whose reads and writes give up after kWaitLimitMs.
inline bool MakeSocketPair(ScopedFd* first, ScopedFd* second) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return false;
  BoundWaits(fds[0]);
  BoundWaits(fds[1]);
  first->reset(fds[0]);
  second->reset(fds[1]);
  return true;
}

inline sockaddr_in LoopbackAddress(uint16_t port) {
  sockaddr_in address;
  std::memset(&address, 0, sizeof(address));
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

inline uint16_t LocalPort(int fd) {
  sockaddr_in address;
  socklen_t length = sizeof(address);
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  return ntohs(address.sin_port);
}

// A socket bound to a free loopback port, listening when listen is set; *port gets the port.
inline int BindLoopback(bool listen, uint16_t* port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = LoopbackAddress(0);
  if (fd == -1 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      (listen && ::listen(fd, 4) != 0)) {
    if (fd != -1) ::close(fd);
    return -1;
  }
  *port = LocalPort(fd);
  return fd;
}

// A peer that a connect must fail to reach, without a query to a name server.
struct UnreachablePeer {
  const char* name;
  const char* host;
  uint16_t port;
};

// A port held bound where nothing listens (see tests/support/held_port.h), and names the
// resolver rejects before it sends anything.
inline std::vector<UnreachablePeer> UnreachablePeers(uint16_t refusedPort) {
  return {
      {"refused port", "127.0.0.1", refusedPort},
      {"name with an empty label", "no..such-host.invalid", 80},
      {"empty name", "", 80},
  };
}

inline int AcceptWithin(int listener, int timeoutMs = kWaitLimitMs) {
  pollfd entry = {listener, POLLIN, 0};
  if (::poll(&entry, 1, timeoutMs) != 1) return -1;
  int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd != -1) BoundWaits(fd);
  return fd;
}

// Makes the next close of fd send a reset, so that the peer's read fails.
inline void ResetOnClose(int fd) {
  linger abort = {1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof(abort));
}

inline bool WriteAll(int fd, const Bytes& bytes) {
  size_t written = 0;
  while (written < bytes.size()) {
    ssize_t count = ::send(fd, bytes.data() + written, bytes.size() - written, MSG_NOSIGNAL);
    if (count <= 0) return false;
    written += static_cast<size_t>(count);
  }
  return true;
}

// Reads until count bytes arrived or the stream ended or failed.
inline Bytes ReadUpTo(int fd, size_t count) {
  Bytes bytes(count);
  size_t got = 0;
  while (got < count) {
    ssize_t n = ::recv(fd, bytes.data() + got, count - got, 0);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

// Whether the peer of fd ended the stream within kWaitLimitMs (bytes before the end are
// skipped).
inline bool PeerClosed(int fd) {
  uint8_t sink[256];
  for (;;) {
    ssize_t n = ::recv(fd, sink, sizeof(sink), 0);
    if (n == 0) return true;
    if (n < 0) return errno == ECONNRESET;
  }
}

}  // namespace link_test

#endif  // ZDV_TESTS_SUPPORT_LINK_TEST_UTIL_H_
