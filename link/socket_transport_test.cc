// A socket as a TLS session's transport, over a socketpair: waits end by the limit or by the
// stop descriptor, and bytes pass as through the socket.
#include "link/socket_transport.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "link/socket.h"
#include "tests/support/link_test_util.h"

namespace {

TEST(SocketTransportTest, BytesPassBothWaysWithAndWithoutALimit) {
  link_test::ScopedFd near;
  link_test::ScopedFd far;
  ASSERT_TRUE(link_test::MakeSocketPair(&near, &far));
  Socket socket(near.release());
  SocketTransport transport(&socket);
  for (const int64_t limit : {int64_t{-1}, int64_t{1000}}) {
    SCOPED_TRACE(limit);
    transport.limitWaits(limit);
    const uint8_t out[] = {'a', 'b', 'c'};
    ASSERT_TRUE(transport.write(out, sizeof(out)));
    uint8_t got[8];
    ASSERT_EQ(::read(far.get(), got, sizeof(got)), 3);
    ASSERT_EQ(::write(far.get(), "xy", 2), 2);
    EXPECT_EQ(transport.read(got, sizeof(got)), 2);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(got), 2), "xy");
    EXPECT_FALSE(transport.timedOut());
  }
}

TEST(SocketTransportTest, AWaitEndsByItsLimitOrByTheStopDescriptor) {
  link_test::ScopedFd near;
  link_test::ScopedFd far;
  ASSERT_TRUE(link_test::MakeSocketPair(&near, &far));
  int stop[2];
  ASSERT_EQ(pipe(stop), 0);
  link_test::ScopedFd stopRead(stop[0]);
  link_test::ScopedFd stopWrite(stop[1]);
  SocketTimeouts timeouts;
  timeouts.stopDescriptor = stopRead.get();
  // The timeouts come only with a new socket: the pair's end takes the place of its descriptor.
  Socket socket(timeouts);
  ASSERT_EQ(dup2(near.get(), socket.descriptor()), socket.descriptor());
  SocketTransport transport(&socket);

  uint8_t got[8];
  transport.limitWaits(50);
  EXPECT_EQ(transport.read(got, sizeof(got)), -1);
  EXPECT_TRUE(transport.timedOut());
  // A new limit starts afresh.
  transport.limitWaits(5000);
  EXPECT_FALSE(transport.timedOut());
  ASSERT_EQ(::write(stopWrite.get(), "x", 1), 1);
  EXPECT_EQ(transport.read(got, sizeof(got)), -1);
  EXPECT_FALSE(transport.timedOut());
}

}  // namespace
