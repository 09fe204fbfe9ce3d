#ifndef ZDV_LINK_SOCKET_H_
#define ZDV_LINK_SOCKET_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "link/socket_base.h"

// A blocking IPv4 TCP byte stream. Every outcome is a return value; nothing is logged.
// Not thread safe.
class Socket : public SocketBase {
 public:
  // A new, unconnected socket.
  Socket();
  // Adopts an already connected stream descriptor, or -1.
  explicit Socket(int descriptor);

  // Connects to the first IPv4 address of host (a name or a dotted address). Blocks without
  // a time limit of its own. False when there is no descriptor, the host does not resolve, or
  // the connect fails; connectFailure() then says which, and why.
  virtual bool connect(const std::string& host, uint16_t port);

  // Why the last connect failed, for a person to read: the host and port, the address the
  // host resolved to, and the system's reason, as in
  // "driver.example:7000 (10.0.0.5): Connection refused". Empty after a success.
  const std::string& connectFailure() const { return failure; }

  // Writes all length bytes, through as many partial writes as it takes. False on the first
  // failed write (bytes already written stay written). A closed peer is a failure, never a
  // signal that ends the process.
  virtual bool send(const uint8_t* bytes, size_t length);

  // One receive of at most capacity bytes: the count read, 0 when the peer has closed, -1 on
  // an error.
  virtual ssize_t read(uint8_t* buffer, size_t capacity);

 private:
  std::string failure;
};

#endif  // ZDV_LINK_SOCKET_H_
