/*
 * Bounds reads and writes on a borrowed socket: limitWaits() turns a duration into one deadline
 * that later calls share, so many small reads cannot stretch it.
 */
#include "link/socket_transport.h"

#include <poll.h>

#include "link/socket_base.h"

void SocketTransport::limitWaits(int64_t timeoutMs) {
  deadlineMs = timeoutMs < 0 ? -1 : SteadyNowMs() + timeoutMs;
  waitTimedOut = false;
}

bool SocketTransport::waitUntilReady(short events) {
  if (deadlineMs < 0) return true;
  const int ready = PollUntil(socket->descriptor(), events, deadlineMs, socket->stopDescriptor());
  // A stop also ends the wait, but does not count as a timeout.
  if (ready == 0) waitTimedOut = true;
  return ready > 0;
}

bool SocketTransport::write(const uint8_t* bytes, size_t length) {
  return waitUntilReady(POLLOUT) && socket->send(bytes, length);
}

ssize_t SocketTransport::read(uint8_t* buffer, size_t capacity) {
  if (!waitUntilReady(POLLIN)) return -1;
  return socket->read(buffer, capacity);
}
