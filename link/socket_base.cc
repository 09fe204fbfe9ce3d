#include "link/socket_base.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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
