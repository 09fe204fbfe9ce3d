#include "bench/bare_echo.h"

#include <arpa/inet.h>
#include <linux/close_range.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "link/message_parser.h"
#include "log/retry_on_eintr.h"

namespace {

bool ReadExactly(int fd, uint8_t* bytes, size_t count) {
  size_t done = 0;
  while (done < count) {
    const ssize_t got = RetryOnEintr([&] { return ::recv(fd, bytes + done, count - done, 0); });
    if (got <= 0) return false;
    done += static_cast<size_t>(got);
  }
  return true;
}

}  // namespace

BareEcho::BareEcho(const std::string& reply) {
  if (!listener.isListening()) return;
  sockaddr_in address;
  std::memset(&address, 0, sizeof(address));
  address.sin_family = AF_INET;
  address.sin_port = htons(listener.port());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  server = fork();
  if (server < 0) return;
  if (server == 0) {
    // Keeps no other connection of the parent open (an earlier echo's driver end, say, whose
    // server would then never see the end of its stream).
    close_range(3, ~0u, 0);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd == -1 ||
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
      _exit(1);
    }
    // Without Nagle's delay: the loop is the fastest round trip the machine allows.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    Serve(fd, reply);
  }
  driverEnd = listener.accept(5000);
}

BareEcho::~BareEcho() {
  // Closing the driver's end ends the server's read loop.
  driverEnd.reset();
  if (server <= 0) return;
  int status;
  if (waitpid(server, &status, 0) != server) kill(server, SIGKILL);
}

void BareEcho::Serve(int fd, const std::string& reply) {
  uint8_t payload[4096];
  for (;;) {
    uint8_t header[Message::kHeaderLength];
    if (!ReadExactly(fd, header, sizeof(header))) break;
    uint32_t length = (uint32_t{header[4]} << 24) | (uint32_t{header[5]} << 16) |
                      (uint32_t{header[6]} << 8) | uint32_t{header[7]};
    bool whole = true;
    while (whole && length > 0) {
      const uint32_t piece = length < sizeof(payload) ? length : sizeof(payload);
      whole = ReadExactly(fd, payload, piece);
      length -= piece;
    }
    if (!whole || ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) !=
                      static_cast<ssize_t>(reply.size())) {
      break;
    }
  }
  _exit(0);
}
