#include "link/socket_base.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>

int64_t SteadyNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int PollUntil(int descriptor, short events, int64_t deadlineMs, int stopDescriptor) {
  for (;;) {
    const int64_t left =
        deadlineMs < 0 ? -1 : std::clamp<int64_t>(deadlineMs - SteadyNowMs(), 0, INT_MAX);
    // poll skips an entry whose descriptor is negative.
    pollfd entries[2] = {{descriptor, events, 0}, {stopDescriptor, POLLIN, 0}};
    const int ready = ::poll(entries, 2, static_cast<int>(left));
    if (ready > 0 && entries[1].revents != 0) {
      errno = ECANCELED;
      return -1;
    }
    if (ready > 0) return 1;
    if (ready == 0) return 0;
    if (errno != EINTR) return -1;
  }
}

SocketBase::SocketBase() : fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP)) {}

SocketBase::SocketBase(int descriptor) : fd(descriptor) {}

SocketBase::~SocketBase() { close(); }

void SocketBase::close() {
  if (fd == -1) return;
  // Not retried on EINTR: Linux releases the descriptor even then, and a retry could close a
  // number that another thread has just been given.
  ::close(fd);
  fd = -1;
}
