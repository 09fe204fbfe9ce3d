#include "link/socket.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "log/shared_helpers.h"
#include "tests/support/held_port.h"
#include "tests/support/link_test_util.h"
#include "tests/support/private_network.h"
#include "tests/support/wait_until.h"

namespace {

using link_test::Bytes;
using link_test::ScopedFd;

// The value of a TCP option of fd; -1 when it cannot be read.
int IntOption(int fd, int name) {
  int value = -1;
  socklen_t length = sizeof(value);
  if (::getsockopt(fd, IPPROTO_TCP, name, &value, &length) != 0) return -1;
  return value;
}

TEST(SocketTest, NewSocketIsCloseOnExec) {
  Socket socket;
  ASSERT_NE(-1, socket.descriptor());
  EXPECT_TRUE(::fcntl(socket.descriptor(), F_GETFD) & FD_CLOEXEC);
}

TEST(SocketTest, ConnectsToAListeningPeerByAddressAndByName) {
  uint16_t port = 0;
  ScopedFd listener(link_test::BindLoopback(true, &port));
  ASSERT_NE(-1, listener.get());
  SocketTimeouts limited;
  limited.connectMs = 1000;
  limited.peerMs = 2000;
  for (const SocketTimeouts& timeouts : {SocketTimeouts(), limited}) {
    for (const char* host : {"127.0.0.1", "localhost"}) {
      SCOPED_TRACE(std::string(host) + (timeouts.connectMs > 0 ? " within limits" : ""));
      Socket socket(timeouts);
      EXPECT_TRUE(socket.connect(host, port));
      EXPECT_EQ(socket.connectFailure(), "");
      // Reads and sends block as on any connected socket.
      EXPECT_FALSE(::fcntl(socket.descriptor(), F_GETFL) & O_NONBLOCK);
      // Small segments go out without waiting for acknowledgements, and nothing is held back
      // outside a corked message.
      EXPECT_EQ(1, IntOption(socket.descriptor(), TCP_NODELAY));
      EXPECT_EQ(0, IntOption(socket.descriptor(), TCP_CORK));
      ScopedFd accepted(link_test::AcceptWithin(listener.get()));
      EXPECT_EQ(link_test::LocalPort(socket.descriptor()), [&] {
        sockaddr_in peer;
        socklen_t length = sizeof(peer);
        ::getpeername(accepted.get(), reinterpret_cast<sockaddr*>(&peer), &length);
        return ntohs(peer.sin_port);
      }());
    }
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

  Bytes sent(size_t{256} * 1024);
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

// Cork sets the system's option and uncork clears it, the bytes arriving as written; on a
// stream that is not TCP it does nothing and the bytes still arrive.
TEST(SocketTest, CorkTogglesTheOptionAndKeepsTheBytes) {
  uint16_t port = 0;
  ScopedFd listener(link_test::BindLoopback(true, &port));
  ASSERT_NE(-1, listener.get());
  Socket socket;
  ASSERT_TRUE(socket.connect("127.0.0.1", port));
  ScopedFd accepted(link_test::AcceptWithin(listener.get()));
  ASSERT_NE(-1, accepted.get());
  socket.cork(true);
  EXPECT_EQ(1, IntOption(socket.descriptor(), TCP_CORK));
  const Bytes bytes = {0x4C, 0x31, 2, 1, 0, 0, 0, 2, 8, 1};
  ASSERT_TRUE(socket.send(bytes.data(), bytes.size()));
  socket.cork(false);
  EXPECT_EQ(0, IntOption(socket.descriptor(), TCP_CORK));
  EXPECT_EQ(1, IntOption(socket.descriptor(), TCP_NODELAY));
  EXPECT_EQ(bytes, link_test::ReadUpTo(accepted.get(), bytes.size()));

  ScopedFd mine, peer;
  ASSERT_TRUE(link_test::MakeSocketPair(&mine, &peer));
  Socket paired(mine.release());
  paired.cork(true);
  ASSERT_TRUE(paired.send(bytes.data(), bytes.size()));
  paired.cork(false);
  EXPECT_EQ(bytes, link_test::ReadUpTo(peer.get(), bytes.size()));
}

// Packets of the peer's own making: a listener whose queue of connections waiting to be
// accepted is full drops every further SYN, as a host that is gone does.
TEST(SocketTest, ConnectGivesUpAtItsTimeout) {
  uint16_t port = 0;
  ScopedFd listener(link_test::BindLoopback(false, &port));
  ASSERT_NE(-1, listener.get());
  ASSERT_EQ(0, ::listen(listener.get(), 0));
  Socket queued;
  ASSERT_TRUE(queued.connect("127.0.0.1", port));  // fills the queue of one

  SocketTimeouts timeouts;
  timeouts.connectMs = 300;
  Socket socket(timeouts);
  link_test::BoundWaits(socket.descriptor());  // a blocking connect would give up there
  const int64_t startMs = NowMs();
  EXPECT_FALSE(socket.connect("127.0.0.1", port));
  const int64_t elapsedMs = NowMs() - startMs;
  EXPECT_EQ(socket.connectFailure(),
            "127.0.0.1:" + std::to_string(port) + ": Connection timed out");
  EXPECT_GE(elapsedMs, timeouts.connectMs);
  EXPECT_LT(elapsedMs, timeouts.connectMs + 2000);
}

// The probes of an idle link are timed so that the system gives up on a silent peer at the
// peer timeout, rounded up to whole seconds: the idle time and four probe intervals add up to
// it (from 5 s on; below, the user timeout ends it at the second probe, 2 s in).
TEST(SocketTest, PeerTimeoutSetsTheProbesAndTheUserTimeout) {
  uint16_t port = 0;
  ScopedFd listener(link_test::BindLoopback(true, &port));
  struct Case {
    int64_t peerMs;
    int keepalive, userTimeoutMs, idleSeconds, intervalSeconds, probes;
  };
  const Case cases[] = {
      {0, 0, 0, -1, -1, -1},         // as the system made it
      {500, 1, 500, 1, 1, 4},        // given up at 2 s
      {2000, 1, 2000, 1, 1, 4},      // at 2 s
      {7000, 1, 7000, 3, 1, 4},      // 3 + 4 * 1
      {60000, 1, 60000, 20, 10, 4},  // 20 + 4 * 10
      {60500, 1, 60500, 21, 10, 4},  // 61 s, the first due that late
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "peer timeout " << c.peerMs);
    SocketTimeouts timeouts;
    timeouts.peerMs = c.peerMs;
    Socket socket(timeouts);
    ASSERT_TRUE(socket.connect("127.0.0.1", port));
    ScopedFd accepted(link_test::AcceptWithin(listener.get()));
    auto option = [&](int level, int name) {
      int value = -1;
      socklen_t length = sizeof(value);
      EXPECT_EQ(0, ::getsockopt(socket.descriptor(), level, name, &value, &length));
      return value;
    };
    EXPECT_EQ(option(SOL_SOCKET, SO_KEEPALIVE), c.keepalive);
    EXPECT_EQ(option(IPPROTO_TCP, TCP_USER_TIMEOUT), c.userTimeoutMs);
    if (c.keepalive == 0) continue;
    EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPIDLE), c.idleSeconds);
    EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPINTVL), c.intervalSeconds);
    EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPCNT), c.probes);
  }
}

constexpr int64_t kPeerMs = 2000;
// What the system may add to the peer timeout: the probe and retransmission timers' ticks.
constexpr int64_t kLateMs = 2500;
static_assert(kPeerMs + kLateMs < link_test::kWaitLimitMs, "the bound lies within the wait");

// A connection over loopback whose Socket end keeps to a peer timeout; the test plays the
// peer on the accepted end. Every call on it gives up after kWaitLimitMs, later than the
// peer timeout's bound.
struct WatchedLink {
  explicit WatchedLink(int64_t peerMs, int stopDescriptor = -1) {
    listener.reset(link_test::BindLoopback(true, &port));
    SocketTimeouts timeouts;
    timeouts.peerMs = peerMs;
    timeouts.stopDescriptor = stopDescriptor;
    socket = std::make_unique<Socket>(timeouts);
    connected = socket->connect("127.0.0.1", port);
    // So that a link that is never given up fails the test instead of hanging it.
    link_test::BoundWaits(socket->descriptor());
    peer.reset(link_test::AcceptWithin(listener.get()));
  }

  // Whether the socket reports the connection broken within timeoutMs.
  bool brokenWithin(int timeoutMs) {
    pollfd entry = {socket->descriptor(), 0, 0};  // POLLERR and POLLHUP are always reported
    return ::poll(&entry, 1, timeoutMs) == 1;
  }

  uint16_t port = 0;
  ScopedFd listener;
  std::unique_ptr<Socket> socket;
  bool connected = false;
  ScopedFd peer;
};

// A peer host that goes away leaves no close and no reset: every packet is lost. The call
// that waits for it fails at the peer timeout, whether the link was idle or data was on its
// way.
TEST(SocketPeerTimeoutTest, GonePeerFailsTheWaitingCall) {
  for (const bool dataInFlight : {false, true}) {
    SCOPED_TRACE(dataInFlight ? "response unacknowledged" : "idle link");
    PrivateNetwork network;
    if (!network.unavailable().empty()) GTEST_SKIP() << network.unavailable();
    WatchedLink link(kPeerMs);
    ASSERT_TRUE(link.connected);
    ASSERT_NE(-1, link.peer.get());
    ASSERT_TRUE(network.dropEverything()) << network.unavailable();
    const int64_t startMs = NowMs();
    Bytes response(1000, 7);
    if (dataInFlight) {
      ASSERT_TRUE(link.socket->send(response.data(), response.size()));
    }
    uint8_t byte = 0;
    EXPECT_EQ(-1, link.socket->read(&byte, 1));
    EXPECT_EQ(errno, ETIMEDOUT);
    EXPECT_LT(NowMs() - startMs, kPeerMs + kLateMs);
  }
}

// Without a peer timeout nothing changes: the same gone peer is waited for as long as the
// system waits (for an idle link: for ever), while a watched link beside it gives up.
TEST(SocketPeerTimeoutTest, WithoutAPeerTimeoutAGonePeerIsWaitedFor) {
  PrivateNetwork network;
  if (!network.unavailable().empty()) GTEST_SKIP() << network.unavailable();
  WatchedLink watched(kPeerMs);
  WatchedLink unwatched(0);
  ASSERT_TRUE(watched.connected && unwatched.connected);
  ASSERT_TRUE(network.dropEverything()) << network.unavailable();
  ASSERT_TRUE(watched.brokenWithin(kPeerMs + kLateMs)) << "the watched link was not given up";
  EXPECT_FALSE(unwatched.brokenWithin(0));
  tcp_info info;
  socklen_t length = sizeof(info);
  ASSERT_EQ(0, ::getsockopt(unwatched.socket->descriptor(), IPPROTO_TCP, TCP_INFO, &info, &length));
  EXPECT_EQ(info.tcpi_state, TCP_ESTABLISHED);
  // The path comes back: the connection works as before.
  ASSERT_TRUE(network.passEverything()) << network.unavailable();
  ASSERT_TRUE(link_test::WriteAll(unwatched.peer.get(), {42}));
  uint8_t byte = 0;
  EXPECT_EQ(1, unwatched.socket->read(&byte, 1));
  EXPECT_EQ(42, byte);
}

// A peer that takes nothing more while a response is on its way, its receive window shut:
// the send fails at the peer timeout (the system's user timeout also bounds the probes of a
// shut window).
TEST(SocketPeerTimeoutTest, PeerThatStopsReadingFailsTheSend) {
  WatchedLink link(kPeerMs);
  ASSERT_TRUE(link.connected);
  const int small = 4096;
  ASSERT_EQ(0, ::setsockopt(link.peer.get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof(small)));
  Bytes response(16 << 20, 3);  // more than the buffers of both ends hold
  const int64_t startMs = NowMs();
  EXPECT_FALSE(link.socket->send(response.data(), response.size()));
  EXPECT_EQ(errno, ETIMEDOUT);
  EXPECT_LT(NowMs() - startMs, kPeerMs + kLateMs);
}

// Whatever a connection waits for (bytes to read, with a deadline or without, the answer to
// a connect), the stop descriptor turning readable ends the wait at once: the call fails with
// ECANCELED.
TEST(SocketStopTest, StopDescriptorEndsEveryWait) {
  enum class Wait { kRead, kReadWithDeadline, kConnect };
  const struct {
    const char* name;
    Wait wait;
  } kCases[] = {
      {"read", Wait::kRead},
      {"read with a deadline", Wait::kReadWithDeadline},
      {"connect to a host that answers nothing", Wait::kConnect},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    int ends[2];
    ASSERT_EQ(0, ::pipe2(ends, O_CLOEXEC));
    ScopedFd stopRead(ends[0]), stopWrite(ends[1]);
    std::unique_ptr<PrivateNetwork> network;
    if (c.wait == Wait::kConnect) {
      network = std::make_unique<PrivateNetwork>();
      if (!network->unavailable().empty()) {
        std::printf("skipped: %s\n", network->unavailable().c_str());
        continue;
      }
    }
    std::thread stopper([&] {
      SleepMs(100);
      EXPECT_EQ(1, ::write(stopWrite.get(), "x", 1));
    });
    const int64_t startMs = NowMs();
    if (c.wait == Wait::kConnect) {
      uint16_t port = 0;
      ScopedFd listener(link_test::BindLoopback(true, &port));
      ASSERT_TRUE(network->dropEverything()) << network->unavailable();
      SocketTimeouts timeouts;
      timeouts.stopDescriptor = stopRead.get();
      Socket socket(timeouts);
      EXPECT_FALSE(socket.connect("127.0.0.1", port));
      EXPECT_NE(socket.connectFailure().find(std::strerror(ECANCELED)), std::string::npos)
          << socket.connectFailure();
    } else {
      WatchedLink link(0, stopRead.get());
      ASSERT_TRUE(link.connected);
      if (c.wait == Wait::kReadWithDeadline) link.socket->setReadDeadline(SteadyNowMs() + 60000);
      uint8_t byte = 0;
      EXPECT_EQ(-1, link.socket->read(&byte, 1));
      EXPECT_FALSE(link.socket->readTimedOut());
      EXPECT_EQ(errno, ECANCELED);
    }
    EXPECT_LT(NowMs() - startMs, kLateMs);
    stopper.join();
  }
}

// A peer that is there and says nothing for many peer timeouts is never given up: its host
// answers the probes. The read waits through the whole silence.
TEST(SocketPeerTimeoutTest, SilentLivePeerStaysConnected) {
  WatchedLink link(1000);  // given up after 2 s of silence, were it gone
  ASSERT_TRUE(link.connected);
  constexpr int kSilenceMs = 6000;
  timeval limit = {kSilenceMs / 1000 + 5, 0};
  ASSERT_EQ(
      0, ::setsockopt(link.socket->descriptor(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit)));
  std::thread peer([&] {
    SleepMs(kSilenceMs);
    link_test::WriteAll(link.peer.get(), {42});
  });
  const int64_t startMs = NowMs();
  uint8_t byte = 0;
  EXPECT_EQ(1, link.socket->read(&byte, 1));
  EXPECT_GE(NowMs() - startMs, kSilenceMs);
  peer.join();
  Bytes answer = {43};
  EXPECT_TRUE(link.socket->send(answer.data(), answer.size()));
  EXPECT_EQ(answer, link_test::ReadUpTo(link.peer.get(), 1));
}

}  // namespace
