#ifndef ZDV_DRIVER_DRIVER_LISTENER_H_
#define ZDV_DRIVER_DRIVER_LISTENER_H_

#include <cstdint>
#include <memory>
#include <string>

#include "driver/driver_connection.h"
#include "link/socket_base.h"
#include "link/tls_context.h"

// The driver's listening socket on 127.0.0.1, from which launchers' connections are accepted
// one at a time. Nothing is logged. Not thread safe.
class DriverListener {
 public:
  static constexpr int kTlsHandshakeMs = DriverConnection::kDefaultTimeoutMs;

  // Listens on port; 0 lets the system pick a free one (see port()). With tls, every accepted
  // connection runs a TLS session with those settings; tls is borrowed and must outlive this.
  explicit DriverListener(uint16_t port = 0, const TlsContext* tls = nullptr);
  virtual ~DriverListener();
  DriverListener(const DriverListener&) = delete;
  DriverListener& operator=(const DriverListener&) = delete;

  // False when the socket could not be created, bound or set listening.
  bool isListening() const { return listening; }
  // The port listened on; 0 when not listening.
  uint16_t port() const { return boundPort; }

  // Waits at most timeoutMs for a launcher to connect, and at most kTlsHandshakeMs more for
  // its TLS session to stand; null when none came, accept failed or the session was refused
  // (see tlsFailure()).
  std::unique_ptr<DriverConnection> accept(int timeoutMs = DriverConnection::kDefaultTimeoutMs);
  // Why the last accept()'s connection had its TLS session refused; empty when that accept
  // refused none (its session stood, or no connection came).
  const std::string& tlsFailure() const { return tlsFailureText; }

 private:
  bool listen(uint16_t port);

  const TlsContext* tls;
  std::string tlsFailureText;
  SocketBase socket;
  bool listening = false;
  uint16_t boundPort = 0;
};

#endif  // ZDV_DRIVER_DRIVER_LISTENER_H_
