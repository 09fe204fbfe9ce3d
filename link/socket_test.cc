#include "link/socket.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "log/shared_helpers.h"
#include "tests/support/held_port.h"
#include "tests/support/link_test_util.h"
#include "tests/support/wait_until.h"

namespace {

using link_test::Bytes;
using link_test::ScopedFd;

TEST(SocketTest, NewSocketIsCloseOnExec) {
  Socket socket;
  ASSERT_NE(-1, socket.descriptor());
  EXPECT_TRUE(::fcntl(socket.descriptor(), F_GETFD) & FD_CLOEXEC);
}

TEST(SocketTest, ConnectsToAListeningPeerByAddressAndByName) {
  uint16_t port = 0;
  ScopedFd listener(link_test::BindLoopback(true, &port));
  ASSERT_NE(-1, listener.get());
  for (const char* host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    Socket socket;
    EXPECT_TRUE(socket.connect(host, port));
    EXPECT_EQ(socket.connectFailure(), "");
    ScopedFd accepted(link_test::AcceptWithin(listener.get()));
    EXPECT_EQ(link_test::LocalPort(socket.descriptor()), [&] {
      sockaddr_in peer;
      socklen_t length = sizeof(peer);
      ::getpeername(accepted.get(), reinterpret_cast<sockaddr*>(&peer), &length);
      return ntohs(peer.sin_port);
    }());
  }
}

TEST(SocketTest, ConnectFailuresSayWhy) {
  const HeldPort refused;
  ASSERT_NE(refused.port(), 0);
  for (const link_test::UnreachablePeer& c : link_test::UnreachablePeers(refused.port())) {
    SCOPED_TRACE(c.name);
    Socket socket;
    EXPECT_FALSE(socket.connect(c.host, c.port));
    const std::string where = std::string(c.host) + ":" + std::to_string(c.port);
    EXPECT_EQ(socket.connectFailure(), c.port == refused.port()
                                           ? where + ": Connection refused"
                                           : where + ": no such host (Name or service not known)");
    // The descriptor stays with the object until it goes.
    EXPECT_NE(-1, socket.descriptor());
    EXPECT_NE(-1, ::fcntl(socket.descriptor(), F_GETFD));
  }
  // A name is followed by the address it resolved to.
  Socket byName;
  EXPECT_FALSE(byName.connect("localhost", refused.port()));
  EXPECT_EQ(byName.connectFailure(),
            "localhost:" + std::to_string(refused.port()) + " (127.0.0.1): Connection refused");
}

TEST(SocketTest, SocketThatFailedToBeCreatedFailsEveryCall) {
  uint16_t port = 0;
  ScopedFd listener(link_test::BindLoopback(true, &port));
  rlimit saved;
  ASSERT_EQ(0, ::getrlimit(RLIMIT_NOFILE, &saved));
  rlimit none = saved;
  none.rlim_cur = 0;
  ASSERT_EQ(0, ::setrlimit(RLIMIT_NOFILE, &none));
  Socket socket;
  ASSERT_EQ(0, ::setrlimit(RLIMIT_NOFILE, &saved));

  EXPECT_EQ(-1, socket.descriptor());
  EXPECT_FALSE(socket.connect("127.0.0.1", port));
  EXPECT_EQ(socket.connectFailure(),
            "127.0.0.1:" + std::to_string(port) + ": no socket could be created");
  uint8_t byte = 0;
  EXPECT_FALSE(socket.send(&byte, 1));
  EXPECT_EQ(-1, socket.read(&byte, 1));
  socket.close();
}

TEST(SocketTest, CloseReleasesTheDescriptorExactlyOnce) {
  struct Case {
    const char* name;
    bool destroy;  // else close a second time
  };
  for (const Case& c : {Case{"close again", false}, Case{"destroy after close", true}}) {
    SCOPED_TRACE(c.name);
    auto socket = std::make_unique<Socket>();
    int number = socket->descriptor();
    ASSERT_NE(-1, number);
    socket->close();
    EXPECT_EQ(-1, socket->descriptor());
    // The lowest free number is handed out again: a second close would hit this file.
    ScopedFd reused(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(number, reused.get());
    if (c.destroy) {
      socket.reset();
    } else {
      socket->close();
    }
    EXPECT_NE(-1, ::fcntl(reused.get(), F_GETFD));
  }
}

TEST(SocketTest, SendOfNothingMakesNoCall) {
  Socket noDescriptor(-1);  // any call would fail
  EXPECT_TRUE(noDescriptor.send(nullptr, 0));
}

TEST(SocketTest, SendToAClosedPeerFailsAndTheProcessLives) {
  ScopedFd mine, peer;
  ASSERT_TRUE(link_test::MakeSocketPair(&mine, &peer));
  Socket socket(mine.release());
  peer.reset();
  Bytes bytes(100, 1);
  // Without a guard against the broken-pipe signal this would end the test binary.
  EXPECT_FALSE(socket.send(bytes.data(), bytes.size()));
  EXPECT_FALSE(socket.send(bytes.data(), bytes.size()));
}

std::atomic<int> interruptions{0};
void CountInterruption(int) { interruptions++; }

// A small send buffer and a slow reader keep the writer blocked; signals arriving meanwhile
// end its calls early, after part of the bytes or before any.
TEST(SocketTest, SendWritesEveryByteThroughPartialAndInterruptedWrites) {
  ScopedFd mine, peer;
  ASSERT_TRUE(link_test::MakeSocketPair(&mine, &peer));
  int small = 4096;
  ::setsockopt(mine.get(), SOL_SOCKET, SO_SNDBUF, &small, sizeof(small));
  Socket socket(mine.release());

  struct sigaction handler = {};
  handler.sa_handler = CountInterruption;  // no SA_RESTART: calls return early
  struct sigaction saved;
  ASSERT_EQ(0, ::sigaction(SIGUSR1, &handler, &saved));
  interruptions = 0;

  Bytes sent(256 * 1024);
  for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<uint8_t>(i * 7 + i / 251);
  Bytes received;
  std::thread reader([&] {
    uint8_t chunk[1024];
    for (;;) {
      SleepMs(1);
      ssize_t n = ::recv(peer.get(), chunk, sizeof(chunk), 0);
      if (n <= 0) break;
      received.insert(received.end(), chunk, chunk + n);
      if (received.size() == sent.size()) break;
    }
  });
  std::atomic<bool> done{false};
  pthread_t writer = ::pthread_self();
  std::thread signaller([&] {
    while (!done) {
      ::pthread_kill(writer, SIGUSR1);
      ::usleep(300);
    }
  });

  bool result = socket.send(sent.data(), sent.size());
  done = true;
  signaller.join();
  reader.join();
  ::sigaction(SIGUSR1, &saved, nullptr);

  EXPECT_TRUE(result);
  EXPECT_GT(interruptions.load(), 0);
  EXPECT_TRUE(sent == received) << "received " << received.size() << " of " << sent.size();
}

TEST(SocketTest, ReadReturnsWhatOneReceiveGives) {
  uint16_t port = 0;
  ScopedFd listener(link_test::BindLoopback(true, &port));
  struct Case {
    const char* name;
    Bytes peerWrites;
    size_t capacity;
    bool reset;  // the peer aborts the connection after writing
    ssize_t expected;
  };
  const Case cases[] = {
      {"bytes", {1, 2, 3}, 10, false, 3},
      {"at most the capacity", Bytes(10, 4), 4, false, 4},
      {"peer closed", {}, 10, false, 0},
      {"reset", {}, 10, true, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Socket socket;
    ASSERT_TRUE(socket.connect("127.0.0.1", port));
    link_test::BoundWaits(socket.descriptor());
    ScopedFd peer(link_test::AcceptWithin(listener.get()));
    ASSERT_TRUE(link_test::WriteAll(peer.get(), c.peerWrites));
    if (c.peerWrites.empty()) {
      if (c.reset) link_test::ResetOnClose(peer.get());
      peer.reset();
    } else {
      // All of it waits in the receive queue before the one receive.
      ASSERT_TRUE(WaitUntil(
          [&] {
            int queued = 0;
            return ::ioctl(socket.descriptor(), FIONREAD, &queued) == 0 &&
                   static_cast<size_t>(queued) == c.peerWrites.size();
          },
          link_test::kWaitLimitMs, 1));
    }
    Bytes buffer(c.capacity);
    ssize_t count = socket.read(buffer.data(), buffer.size());
    EXPECT_EQ(c.expected, count);
    if (count > 0) {
      EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + count, c.peerWrites.begin()));
    }
  }
}

TEST(SocketTest, SendReachesThePeer) {
  ScopedFd mine, peer;
  ASSERT_TRUE(link_test::MakeSocketPair(&mine, &peer));
  Socket socket(mine.release());
  Bytes bytes = {0x4C, 0x31, 0, 0, 0, 0, 0, 0};
  ASSERT_TRUE(socket.send(bytes.data(), bytes.size()));
  EXPECT_EQ(bytes, link_test::ReadUpTo(peer.get(), bytes.size()));
}

}  // namespace
