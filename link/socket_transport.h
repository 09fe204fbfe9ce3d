#ifndef ZDV_LINK_SOCKET_TRANSPORT_H_
#define ZDV_LINK_SOCKET_TRANSPORT_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "link/socket.h"
#include "link/tls_transport.h"

// A connected Socket as the transport of a TLS session: a wait under a limit watches the
// descriptor, and the socket's stop descriptor, until the limit passes. Not thread safe.
class SocketTransport : public TlsTransport {
 public:
  // socket is borrowed and must outlive this object.
  explicit SocketTransport(Socket* socket) : socket(socket) {}

  void limitWaits(int64_t timeoutMs) override;
  bool timedOut() const override { return waitTimedOut; }
  bool write(const uint8_t* bytes, size_t length) override;
  ssize_t read(uint8_t* buffer, size_t capacity) override;

 private:
  // Waits until the socket is ready for events or the limit passes; false when it is not ready.
  bool waitUntilReady(short events);

  Socket* const socket;
  int64_t deadlineMs = -1;  // steady-clock time; -1 when calls wait without a limit
  bool waitTimedOut = false;
};

#endif  // ZDV_LINK_SOCKET_TRANSPORT_H_
