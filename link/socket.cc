#include "link/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "log/retry_on_eintr.h"

namespace {

// Waits for the outcome of a connect in progress, at most limitMs (0 or less: without a
// limit). 0 once connected, else the error number.
int AwaitConnect(int fd, int64_t limitMs, int stopDescriptor) {
  const int ready =
      PollUntil(fd, POLLOUT, limitMs > 0 ? SteadyNowMs() + limitMs : -1, stopDescriptor);
  if (ready == 0) return ETIMEDOUT;
  if (ready < 0) return errno;
  int error = 0;
  socklen_t length = sizeof(error);
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == -1) return errno;
  return error;
}

// Connects fd without blocking, so that the attempt ends after limitMs even while the SYN
// goes unanswered and the system would retry for minutes; fd is blocking again afterwards.
// 0 once connected, else the error number (ECANCELED when stopDescriptor turned readable).
int ConnectWithin(int fd, const sockaddr_in& address, int64_t limitMs, int stopDescriptor) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags == -1 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == -1) return errno;
  int error = 0;
  // Called once: a connect that is not blocking is never interrupted before it has begun.
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == -1) {
    error = errno == EINPROGRESS ? AwaitConnect(fd, limitMs, stopDescriptor) : errno;
  }
  if (::fcntl(fd, F_SETFL, flags) == -1 && error == 0) error = errno;
  return error;
}

// The number of keepalive probes that go unanswered before an idle link counts as gone.
constexpr int kKeepaliveProbes = 4;

// Sets the options that bound how long fd waits for a peer that is gone: unacknowledged
// data is given up after timeoutMs (TCP_USER_TIMEOUT, which on Linux 5.11 and later also
// bounds a peer whose receive window stays closed), and an idle link is probed so that a
// peer that stops answering is given up timeoutMs after it was last heard (rounded up to
// whole seconds, at least 2): the system gives up at the first probe due that late.
// The options live on the descriptor, so they hold for any layer that reads and writes it.
// 0 when every option took, else the error number.
int WatchPeer(int fd, int64_t timeoutMs) {
  const int userTimeout = static_cast<int>(std::min<int64_t>(timeoutMs, INT_MAX));
  const int64_t seconds = (static_cast<int64_t>(userTimeout) + 999) / 1000;
  // The system takes at most 32767 s for either time.
  const int interval = static_cast<int>(std::clamp<int64_t>(seconds / 6, 1, 32767));
  const int idle = static_cast<int>(
      std::clamp<int64_t>(seconds - int64_t{kKeepaliveProbes} * interval, 1, 32767));
  const int on = 1;
  struct Option {
    int level;
    int name;
    int value;
  };
  const Option options[] = {
      {IPPROTO_TCP, TCP_USER_TIMEOUT, userTimeout},
      {IPPROTO_TCP, TCP_KEEPIDLE, idle},
      {IPPROTO_TCP, TCP_KEEPINTVL, interval},
      {IPPROTO_TCP, TCP_KEEPCNT, kKeepaliveProbes},
      {SOL_SOCKET, SO_KEEPALIVE, on},
  };
  for (const Option& option : options) {
    if (::setsockopt(fd, option.level, option.name, &option.value, sizeof(option.value)) == -1) {
      return errno;
    }
  }
  return 0;
}

}  // namespace

Socket::Socket() = default;

Socket::Socket(const SocketTimeouts& timeouts) : timeouts(timeouts) {}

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

  const int error = ConnectWithin(fd, address, timeouts.connectMs, timeouts.stopDescriptor);
  if (error != 0) {
    char dotted[INET_ADDRSTRLEN] = "";
    ::inet_ntop(AF_INET, &address.sin_addr, dotted, sizeof(dotted));
    failure = where + (host == dotted ? "" : std::string(" (") + dotted + ")") + ": " +
              std::strerror(error);
    return false;
  }
  const int unwatched = timeouts.peerMs > 0 ? WatchPeer(fd, timeouts.peerMs) : 0;
  if (unwatched != 0) {
    failure = where + ": the peer timeout cannot be set (" + std::strerror(unwatched) + ")";
    return false;
  }
  // A message's last short segment would otherwise wait for the acknowledgement of the one
  // before, which the peer may delay by tens of milliseconds; cork() keeps the segments full.
  const int on = 1;
  if (::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on)) == -1) {
    failure = where + ": TCP_NODELAY cannot be set (" + std::strerror(errno) + ")";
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

void Socket::cork(bool corked) {
  const int value = corked ? 1 : 0;
  // Not checked: a stream that is not TCP (one end of a socketpair) has no such option and
  // nothing to gather, and on TCP it cannot fail for a descriptor that is open.
  ::setsockopt(fd, IPPROTO_TCP, TCP_CORK, &value, sizeof(value));
}

ssize_t Socket::read(uint8_t* buffer, size_t capacity) {
  if (readDeadlineMs >= 0 || timeouts.stopDescriptor != -1) {
    const int ready = PollUntil(fd, POLLIN, readDeadlineMs, timeouts.stopDescriptor);
    if (ready == 0) timedOut = true;
    if (ready <= 0) return -1;
  }
  return RetryOnEintr([&] { return ::recv(fd, buffer, capacity, 0); });
}

int Socket::awaitHangUp(int64_t deadlineMs) {
  if (fd == -1) return 1;
  // Not POLLIN, which a request sent early sets too. POLLRDHUP tells the peer's end of stream
  // apart from waiting bytes; a reset and the error the peer timeout leaves come as POLLERR or
  // POLLHUP, which poll reports unasked.
  return PollUntil(fd, POLLRDHUP, deadlineMs, timeouts.stopDescriptor);
}

void Socket::setReadDeadline(int64_t deadlineMs) {
  readDeadlineMs = deadlineMs;
  timedOut = false;
}
