#ifndef ZDV_LINK_SECURED_SOCKET_H_
#define ZDV_LINK_SECURED_SOCKET_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "link/socket.h"
#include "link/socket_transport.h"
#include "link/tls_connector.h"
#include "link/tls_stream.h"

// A connection under a TLS session that stands: it reads and writes plain bytes like any
// Socket, blocking, while the records go through the plain socket's own send() and read(), so
// whatever bounds that socket keeps hold. Nothing is logged. Not thread safe.
class SecuredSocket : public Socket {
 public:
  // Replaces *socket, a connected plain socket, with a TLS session over it run by connector
  // (TlsConnector::secure, with host and timeoutMs). True, with *summary saying what was
  // agreed, when the session stands; false, with *failure saying why and *socket left plain
  // (it can still be closed), when it does not.
  static bool secure(const TlsConnector& connector, std::unique_ptr<Socket>* socket,
                     const std::string& host, int timeoutMs, std::string* failure,
                     std::string* summary);
  ~SecuredSocket() override;

  bool send(const uint8_t* bytes, size_t length) override { return stream->send(bytes, length); }
  ssize_t read(uint8_t* buffer, size_t capacity) override { return stream->read(buffer, capacity); }
  // The deadline bounds the reads of the connection underneath, so bytes the session already
  // holds are read at once.
  void setReadDeadline(int64_t deadlineMs) override { plain->setReadDeadline(deadlineMs); }
  bool readTimedOut() const override { return plain->readTimedOut(); }
  // Watches the connection underneath: the peer's close notice is a record like any other, but
  // the end of stream after it is the connection's. A session whose peer has gone sends no
  // close notice.
  int awaitHangUp(int64_t deadlineMs) override;
  // Corks the connection underneath, which carries the records.
  void cork(bool corked) override { plain->cork(corked); }
  // Ends the session with a close notice (TlsStream::close), then closes the connection.
  void close() override;

 private:
  SecuredSocket(std::unique_ptr<Socket> plain, std::unique_ptr<SocketTransport> transport,
                std::unique_ptr<TlsStream> stream);

  // Declared in the order they depend on each other: the stream runs over the transport, the
  // transport over the plain socket.
  std::unique_ptr<Socket> plain;
  std::unique_ptr<SocketTransport> transport;
  std::unique_ptr<TlsStream> stream;
};

#endif  // ZDV_LINK_SECURED_SOCKET_H_
