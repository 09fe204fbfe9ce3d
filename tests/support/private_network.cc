/*
 * Moves the calling thread into a new network namespace, brings loopback up there and installs an
 * nftables chain that the drop and pass calls then edit. The steps depend on each other, so the
 * constructor stops at the first failure and leaves its reason in whyNot.
 */
#include "tests/support/private_network.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tests/support/child_process.h"

namespace {

constexpr int kNftMs = 10000;

bool BringLoopbackUp() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd == -1) return false;
  ifreq request;
  std::memset(&request, 0, sizeof(request));
  // A new namespace starts with loopback down. The flags are read first so that setting IFF_UP
  // keeps the others.
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  if (up) {
    request.ifr_flags |= IFF_UP;
    up = ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  }
  ::close(fd);
  return up;
}

}  // namespace

// Namespaces belong to threads, so thread-self is opened: /proc/self would name the main thread's.
PrivateNetwork::PrivateNetwork() : home(::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC)) {
  if (home == -1 || ::unshare(CLONE_NEWNET) != 0) {
    whyNot = std::string("no network namespace of its own: ") + std::strerror(errno);
    return;
  }
  if (!BringLoopbackUp()) {
    whyNot = std::string("the loopback device stays down: ") + std::strerror(errno);
    return;
  }
  nft("add table inet zdv_private; "
      "add chain inet zdv_private input { type filter hook input priority 0; policy accept; }");
}

PrivateNetwork::~PrivateNetwork() {
  if (home == -1) return;
  ::setns(home, CLONE_NEWNET);
  ::close(home);
}

bool PrivateNetwork::dropEverything() { return nft("add rule inet zdv_private input drop"); }

// Flushing removes the chain's rules but keeps the chain, whose accept policy then applies again.
bool PrivateNetwork::passEverything() { return nft("flush chain inet zdv_private input"); }

bool PrivateNetwork::nft(const std::string& commands) {
  // Where Debian puts it, which a PATH without the sbin folders misses.
  const char* program = ::access("/usr/sbin/nft", X_OK) == 0 ? "/usr/sbin/nft" : "nft";
  ChildProcess run({program, commands}, ChildProcess::Inherited());
  if (!run.started()) {
    whyNot = "nft cannot be run (Debian package nftables)";
    return false;
  }
  if (run.waitForExit(kNftMs) != 0) {
    whyNot = "nft " + commands + ": " + run.standardError();
    return false;
  }
  return true;
}
