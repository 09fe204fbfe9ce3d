// How a response leaves the launcher's end of the link, plain and over TLS, against the
// driver's end on loopback: every write of a frame happens while the connection is corked and
// sends small segments without waiting for acknowledgements, the cork is gone once the frame
// is out (also when the frame failed), and the frame arrives byte for byte. A socket that
// notes the options at each of its writes is the seam; under TLS it is the connection that
// carries the records.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "driver/driver_listener.h"
#include "generated/launcher.pb.h"
#include "link/frame_stream.h"
#include "link/message_parser.h"
#include "link/tls_context.h"
#include "link/tls_socket.h"
#include "tests/support/link_test_util.h"
#include "tests/support/test_certificates.h"

namespace {

constexpr int kWaitMs = link_test::kWaitLimitMs;
constexpr size_t kChunkBytes = size_t{64} * 1024;

// The value of a TCP option of fd; -1 when it cannot be read.
int TcpOption(int fd, int name) {
  int value = -1;
  socklen_t length = sizeof(value);
  if (::getsockopt(fd, IPPROTO_TCP, name, &value, &length) != 0) return -1;
  return value;
}

// A plain connection that notes, before each of its writes, its size and whether the
// connection was corked and prompt (TCP_NODELAY) at that moment.
class WriteProbeSocket : public Socket {
 public:
  struct Write {
    size_t length;
    int corked;
    int prompt;
  };

  bool send(const uint8_t* bytes, size_t length) override {
    writes.push_back(
        {length, TcpOption(descriptor(), TCP_CORK), TcpOption(descriptor(), TCP_NODELAY)});
    return Socket::send(bytes, length);
  }

  std::vector<Write> writes;
};

// A screenshot response as the runner sends it: small fields, a PNG of a few megabytes that
// goes to the socket straight from the message, and log lines after it.
LauncherScreenshotResponse LargeResponse() {
  LauncherScreenshotResponse response;
  response.set_md5("0x00112233445566778899aabbccddeeff");
  std::string image(3 * 1024 * 1024 + 17, '\0');
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 131 + i / 4099);
  response.set_imagedata(image);
  response.add_logmessages("[INFO]    Screenshot taken.");
  return response;
}

std::string Text(const uint8_t* bytes, size_t count) {
  return std::string(reinterpret_cast<const char*>(bytes), count);
}

// One link under test: the launcher's end (a probed connection, under TLS or not) and the
// driver's end accepted from a listener.
class ResponseSegmentsTest : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (secure()) {
      ASSERT_TRUE(certificates.made());
      std::string error;
      driverTls = TlsContext::ForServer(certificates.driver(), &error);
      ASSERT_NE(driverTls, nullptr) << error;
      launcherTls = TlsContext::ForClient({certificates.ca(), "", ""}, &error);
      ASSERT_NE(launcherTls, nullptr) << error;
    }
    listener = std::make_unique<DriverListener>(0, driverTls.get());
    ASSERT_TRUE(listener->isListening());

    auto plain = std::make_unique<WriteProbeSocket>();
    probe = plain.get();
    ASSERT_TRUE(probe->connect("127.0.0.1", listener->port())) << probe->connectFailure();
    link_test::BoundWaits(probe->descriptor());
    if (!secure()) {
      link = std::move(plain);
    } else {
      // The driver's end accepts on this thread while the launcher's end shakes hands.
      auto session = std::make_unique<TlsSocket>(std::move(plain), *launcherTls);
      bool stood = false;
      std::thread handshake([&] { stood = session->handshake("127.0.0.1", kWaitMs); });
      driver = listener->accept(kWaitMs);
      // The session stands once the driver's first bytes are there.
      const bool sent = driver != nullptr && driver->sendRequest(SCREENSHOT);
      handshake.join();
      ASSERT_TRUE(sent) << listener->tlsFailure();
      ASSERT_TRUE(stood) << session->failure();
      link = std::move(session);
    }
    if (driver == nullptr) {
      driver = listener->accept(kWaitMs);
      ASSERT_NE(driver, nullptr);
      ASSERT_TRUE(driver->sendRequest(SCREENSHOT));
    }
    // The request, read by the launcher's end before it answers.
    uint8_t request[Message::kHeaderLength];
    size_t got = 0;
    while (got < sizeof(request)) {
      const ssize_t count = link->read(request + got, sizeof(request) - got);
      ASSERT_GT(count, 0);
      got += static_cast<size_t>(count);
    }
    probe->writes.clear();
  }

  bool secure() const { return GetParam(); }

  // Sends the frame of message through a FrameStream on the launcher's end.
  bool SendFrame(int type, const google::protobuf::Message& message) {
    std::vector<uint8_t> chunk(kChunkBytes);
    FrameStream stream(link.get(), chunk.data(), chunk.size());
    return stream.send(type, RESPONSE_OK, &message);
  }

  TestCertificates certificates;
  std::unique_ptr<TlsContext> driverTls;
  std::unique_ptr<TlsContext> launcherTls;
  std::unique_ptr<DriverListener> listener;
  std::unique_ptr<DriverConnection> driver;
  WriteProbeSocket* probe = nullptr;  // owned by link, directly or under its TLS session
  std::unique_ptr<Socket> link;
};

TEST_P(ResponseSegmentsTest, EveryWriteOfAFrameIsCorkedAndTheFrameArrivesWhole) {
  const LauncherScreenshotResponse large = LargeResponse();
  LauncherStatusResponse small;
  small.set_status(LauncherStatusResponse::RUNNING);
  small.add_logmessages("[FINE]    Status requested.");
  const struct {
    const char* name;
    int type;
    const google::protobuf::Message* message;
    size_t leastWrites;  // the writes that prove the frame was cut at all
  } cases[] = {{"screenshot of megabytes", SCREENSHOT, &large, 3},
               {"status in one chunk", STATUS, &small, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    probe->writes.clear();
    bool sent = false;
    // The driver reads on this thread while the launcher's end writes: a frame of megabytes
    // does not fit the connection's buffers.
    std::thread launcher([&] { sent = SendFrame(c.type, *c.message); });
    std::unique_ptr<Message::Parser> frame = driver->receive(kWaitMs);
    launcher.join();
    ASSERT_TRUE(sent);
    ASSERT_NE(frame, nullptr);
    const Message::Parser expected(c.type, RESPONSE_OK, c.message);
    EXPECT_EQ(Text(expected.bytes(), expected.size()), Text(frame->bytes(), frame->size()));

    ASSERT_GE(probe->writes.size(), c.leastWrites);
    size_t written = 0;
    for (size_t i = 0; i < probe->writes.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "write " << i << " of " << probe->writes.size());
      EXPECT_EQ(1, probe->writes[i].corked);
      EXPECT_EQ(1, probe->writes[i].prompt);
      written += probe->writes[i].length;
    }
    // Under TLS the records add their own bytes.
    if (!secure()) {
      EXPECT_EQ(expected.size(), written);
    }
    // Between frames nothing is held back: the frame's end went out with it.
    EXPECT_EQ(0, TcpOption(probe->descriptor(), TCP_CORK));
  }
}

// A frame whose writes fail (the connection can send no more) leaves no cork behind.
TEST_P(ResponseSegmentsTest, FailedFrameLeavesTheConnectionUncorked) {
  ASSERT_EQ(0, ::shutdown(probe->descriptor(), SHUT_WR));
  EXPECT_FALSE(SendFrame(SCREENSHOT, LargeResponse()));
  EXPECT_FALSE(probe->writes.empty());
  EXPECT_EQ(0, TcpOption(probe->descriptor(), TCP_CORK));
}

INSTANTIATE_TEST_SUITE_P(PlainAndTls, ResponseSegmentsTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "Tls" : "Plain";
                         });

}  // namespace
