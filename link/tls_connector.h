#ifndef ZDV_LINK_TLS_CONNECTOR_H_
#define ZDV_LINK_TLS_CONNECTOR_H_

#include <memory>
#include <string>

#include "link/socket.h"

// Runs the launcher's TLS sessions over connected sockets. The launcher reaches it through
// this interface only, so that the TLS library is loaded when the secure link is asked for and
// a plain launcher never carries it. Read-only once made: sessions may be run from any thread.
class TlsConnector {
 public:
  virtual ~TlsConnector() = default;

  // Replaces *socket, a connected plain socket, with a TLS session over it, verifying the
  // driver's certificate against host (a name or an IP address) and taking at most timeoutMs
  // to stand (TlsSocket::handshake). True, with *summary saying what was agreed for an
  // operator to read (TlsSocket::summary), when it stands; false, with *failure saying why for
  // a person to read, when it does not; *socket can then still be closed.
  virtual bool secure(std::unique_ptr<Socket>* socket, const std::string& host, int timeoutMs,
                      std::string* failure, std::string* summary) const = 0;
};

#endif  // ZDV_LINK_TLS_CONNECTOR_H_
