#ifndef ZDV_DRIVER_DRIVER_LISTENER_H_
#define ZDV_DRIVER_DRIVER_LISTENER_H_

#include <cstdint>
#include <memory>

#include "driver/driver_connection.h"
#include "link/socket_base.h"

// The driver's listening socket on 127.0.0.1, from which launchers' connections are accepted
// one at a time. Nothing is logged. Not thread safe.
class DriverListener {
 public:
  // Listens on port; 0 lets the system pick a free one (see port()).
  explicit DriverListener(uint16_t port = 0);
  virtual ~DriverListener();
  DriverListener(const DriverListener&) = delete;
  DriverListener& operator=(const DriverListener&) = delete;

  // False when the socket could not be created, bound or set listening.
  bool isListening() const { return listening; }
  // The port listened on; 0 when not listening.
  uint16_t port() const { return boundPort; }

  // Waits at most timeoutMs for a launcher to connect; null when none came or accept failed.
  std::unique_ptr<DriverConnection> accept(int timeoutMs = DriverConnection::kDefaultTimeoutMs);

 private:
  bool listen(uint16_t port);

  SocketBase socket;
  bool listening = false;
  uint16_t boundPort = 0;
};

#endif  // ZDV_DRIVER_DRIVER_LISTENER_H_
