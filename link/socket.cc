#include "link/socket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "log/retry_on_eintr.h"

Socket::Socket() = default;

Socket::Socket(int descriptor) : SocketBase(descriptor) {}

bool Socket::connect(const std::string& host, uint16_t port) {
  const std::string where = host + ":" + std::to_string(port);
  if (fd == -1) {
    failure = where + ": no socket could be created";
    return false;
  }

  addrinfo hints;
  std::memset(&hints, 0, sizeof(hints));
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int lookup = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (lookup != 0 || found == nullptr) {
    const char* reason = lookup == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(lookup);
    failure = where + ": no such host (" + reason + ")";
    return false;
  }
  sockaddr_in address;
  std::memset(&address, 0, sizeof(address));
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
  ::freeaddrinfo(found);

  // Called once: after an interruption the connect goes on in the background and a second
  // call would only report that.
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == -1) {
    const std::string reason = std::strerror(errno);
    char dotted[INET_ADDRSTRLEN] = "";
    ::inet_ntop(AF_INET, &address.sin_addr, dotted, sizeof(dotted));
    failure = where + (host == dotted ? "" : std::string(" (") + dotted + ")") + ": " + reason;
    return false;
  }
  failure.clear();
  return true;
}

bool Socket::send(const uint8_t* bytes, size_t length) {
  size_t written = 0;
  while (written < length) {
    ssize_t count =
        RetryOnEintr([&] { return ::send(fd, bytes + written, length - written, MSG_NOSIGNAL); });
    if (count < 0) return false;
    written += static_cast<size_t>(count);
  }
  return true;
}

ssize_t Socket::read(uint8_t* buffer, size_t capacity) {
  return RetryOnEintr([&] { return ::recv(fd, buffer, capacity, 0); });
}
