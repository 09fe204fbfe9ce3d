#include "driver/driver_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "log/retry_on_eintr.h"

DriverListener::DriverListener(uint16_t port, const TlsContext* tls) : tls(tls) {
  listening = listen(port);
}

DriverListener::~DriverListener() = default;

bool DriverListener::listen(uint16_t port) {
  int fd = socket.descriptor();
  if (fd == -1) return false;
  // A test run that follows another may reuse a fixed port still in TIME_WAIT.
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));

  sockaddr_in address;
  std::memset(&address, 0, sizeof(address));
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    return false;
  }
  if (::listen(fd, 4) != 0) return false;

  // With port 0 the system picks the port during bind(), so the real number is read back from the
  // socket.
  socklen_t length = sizeof(address);
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return false;
  boundPort = ntohs(address.sin_port);
  return true;
}

std::unique_ptr<DriverConnection> DriverListener::accept(int timeoutMs) {
  // Cleared first: a wait that ends with no connection has refused none.
  tlsFailureText.clear();
  if (!listening) return nullptr;
  pollfd entry = {socket.descriptor(), POLLIN, 0};
  if (RetryOnEintr([&] { return ::poll(&entry, 1, timeoutMs); }) <= 0) return nullptr;
  int connected =
      RetryOnEintr([&] { return ::accept4(socket.descriptor(), nullptr, nullptr, SOCK_CLOEXEC); });
  if (connected == -1) return nullptr;
  auto connection = std::make_unique<DriverConnection>(std::make_unique<SocketBase>(connected));
  if (tls != nullptr && !connection->acceptTls(*tls, kTlsHandshakeMs)) {
    tlsFailureText = connection->tlsFailure();
    return nullptr;
  }
  return connection;
}
