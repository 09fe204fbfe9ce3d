#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "driver/driver_connection.h"
#include "driver/driver_listener.h"
#include "generated/launcher.pb.h"
#include "link/communicator.h"
#include "link/tls_context.h"
#include "tests/support/held_port.h"
#include "tests/support/test_certificates.h"

namespace {

int64_t ElapsedMs(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               since)
      .count();
}

TEST(DriverListenerTest, PicksAFreePortOrTakesTheGivenOne) {
  DriverListener picked;
  ASSERT_TRUE(picked.isListening());
  EXPECT_NE(0, picked.port());

  uint16_t port = picked.port();
  DriverListener taken(port);  // already in use
  EXPECT_FALSE(taken.isListening());
  // A listener that could not bind can still be asked: its port reads 0 and accept gives null.
  EXPECT_EQ(0, taken.port());
  EXPECT_EQ(nullptr, taken.accept(0));

  // Held where nothing listens, the port is free for the listener and for nobody else.
  const HeldPort held;
  ASSERT_NE(0, held.port());
  DriverListener given(held.port());
  ASSERT_TRUE(given.isListening());
  EXPECT_EQ(held.port(), given.port());
}

TEST(DriverListenerTest, AcceptGivesUpAfterItsTimeout) {
  DriverListener listener;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(nullptr, listener.accept(50));
  // Ten milliseconds of slack below the 50 asked for, because ElapsedMs cuts to whole milliseconds
  // and timers may round.
  EXPECT_GE(ElapsedMs(start), 40);
}

// A refused session is told by the accept that met it, and by no later one that met nothing.
TEST(DriverListenerTest, ARefusedTlsSessionIsToldOnce) {
  TestCertificates certificates;
  ASSERT_TRUE(certificates.made());
  std::string error;
  std::unique_ptr<TlsContext> tls = TlsContext::ForServer(certificates.driver(), &error);
  ASSERT_NE(nullptr, tls) << error;
  DriverListener listener(0, tls.get());
  ASSERT_TRUE(listener.isListening());

  // A plain launcher's handshake request is no TLS client hello.
  Communicator plain("127.0.0.1", listener.port());
  ASSERT_TRUE(plain.isOpen());
  ASSERT_TRUE(plain.send(Message::Parser(HANDSHAKE, REQUEST, nullptr)));
  EXPECT_EQ(nullptr, listener.accept(1000));
  EXPECT_FALSE(listener.tlsFailure().empty());

  EXPECT_EQ(nullptr, listener.accept(50));
  EXPECT_EQ("", listener.tlsFailure());
}

// Several megabytes that differ from byte to byte, as a screenshot's PNG would.
std::string LargeImage() {
  std::string image(5 * 1024 * 1024 + 3, '\0');
  // The first term alone repeats every 256 bytes, so a block shifted by 4096 would look right. The
  // second adds one per 4099 bytes: image[0] is 0 but image[8192] is 1, and a lost or misplaced
  // block shows.
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 131 + i / 4099);
  return image;
}

// A launcher-side Communicator connected to a DriverListener; the launcher's side runs on a
// thread when a test needs it to answer.
class DriverConnectionTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(listener.isListening());
    // The kernel completes this connection while it waits in the listener's queue, so one thread
    // can connect first and accept afterwards.
    launcher = std::make_unique<Communicator>("127.0.0.1", listener.port());
    ASSERT_TRUE(launcher->isOpen());
    driver = listener.accept(1000);
    ASSERT_NE(nullptr, driver);
    ASSERT_TRUE(driver->isOpen());
  }

  void TearDown() override {
    // Closing the driver's end ends the launcher's receive loop.
    driver.reset();
    // Needed because destroying a std::thread that is still joinable terminates the process. Tests
    // that never called AnswerRequests have nothing to join.
    if (launcherThread.joinable()) launcherThread.join();
  }

  // Answers requests the way a launcher does until the connection ends.
  void AnswerRequests() {
    // From here on the thread uses launcher, so a test that calls AnswerRequests leaves launcher
    // alone and talks through driver only.
    launcherThread = std::thread([this] {
      std::unique_ptr<Message::Parser> request;
      while (launcher->receive(&request)) {
        std::unique_ptr<google::protobuf::Message> decoded = request->decode();
        if (request->type() == HANDSHAKE) {
          LauncherHandshakeResponse response;
          response.set_identifier("launcher-7");
          response.add_logmessages("[INFO]    handshake");
          launcher->send(Message::Parser(HANDSHAKE, RESPONSE_OK, &response));
        } else if (request->type() == STATUS) {
          // The cast is unchecked and relies on decode() giving the class that belongs to a STATUS
          // request.
          const auto& asked = static_cast<const LauncherStatusRequest&>(*decoded);
          LauncherStatusResponse response;
          response.set_status(LauncherStatusResponse::STOPPED);
          // Echoes the process id as the exit code, so the test can tell that the request's
          // payload arrived and not just its type.
          response.set_exitcode(asked.processid());
          launcher->send(Message::Parser(STATUS, RESPONSE_ERROR, &response));
        } else if (request->type() == SCREENSHOT) {
          LauncherScreenshotResponse response;
          response.set_md5("0x0123");
          response.set_imagedata(LargeImage());
          launcher->send(Message::Parser(SCREENSHOT, RESPONSE_OK, &response));
        } else if (request->type() == STOP) {
          // Answers with the wrong type.
          launcher->send(Message::Parser(START, RESPONSE_OK, nullptr));
        }
      }
    });
  }

  DriverListener listener;
  std::unique_ptr<Communicator> launcher;
  std::unique_ptr<DriverConnection> driver;
  std::thread launcherThread;
};

TEST_F(DriverConnectionTest, CallDecodesTheTypedResponseWithItsKind) {
  AnswerRequests();
  LauncherHandshakeResponse handshake;
  // REQUEST is a kind that no response carries, so the checks below show that call() really wrote
  // the kind.
  MessageKind kind = REQUEST;
  ASSERT_TRUE(driver->call(HANDSHAKE, nullptr, &handshake, &kind));
  EXPECT_EQ(RESPONSE_OK, kind);
  EXPECT_EQ("launcher-7", handshake.identifier());
  ASSERT_EQ(1, handshake.logmessages_size());

  LauncherStatusRequest request;
  request.set_processid(4242);
  LauncherStatusResponse status;
  ASSERT_TRUE(driver->call(STATUS, &request, &status, &kind));
  EXPECT_EQ(RESPONSE_ERROR, kind);
  EXPECT_EQ(LauncherStatusResponse::STOPPED, status.status());
  EXPECT_EQ(4242, status.exitcode());
}

TEST_F(DriverConnectionTest, CallHandsOverALargeResponseWhole) {
  AnswerRequests();
  MessageKind kind = REQUEST;
  LauncherScreenshotResponse screenshot;
  screenshot.set_format("stale");  // replaced, as by a fresh parse
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(driver->call(SCREENSHOT, nullptr, &screenshot, &kind));
    EXPECT_EQ(RESPONSE_OK, kind);
    EXPECT_EQ("0x0123", screenshot.md5());
    EXPECT_FALSE(screenshot.has_format());
    EXPECT_EQ(LargeImage(), screenshot.imagedata());
    // The image alone is 5242883 bytes, so the buffer had to grow. Being back at 4096 after each
    // round shows that the grown buffer went away with the frame.
    EXPECT_EQ(4096u, driver->bufferCapacity());
  }
  // A small response after the large ones comes through the small buffer.
  LauncherHandshakeResponse handshake;
  ASSERT_TRUE(driver->call(HANDSHAKE, nullptr, &handshake, &kind));
  EXPECT_EQ("launcher-7", handshake.identifier());
}

TEST_F(DriverConnectionTest, CallFailsOnAMismatchedResponse) {
  AnswerRequests();
  MessageKind kind = REQUEST;
  LauncherStatusResponse status;
  EXPECT_FALSE(driver->call(STOP, nullptr, &status, &kind));  // answered with type START
  LauncherScreenshotResponse wrongClass;
  // Here the answer has the right type, but its payload is a LauncherStatusResponse and cannot
  // fill a screenshot message.
  EXPECT_FALSE(driver->call(STATUS, nullptr, &wrongClass, &kind));
  // Neither failed call touched kind, so a caller can't learn the answer's kind from it after
  // false.
  EXPECT_EQ(REQUEST, kind);
}

TEST_F(DriverConnectionTest, RequestsArriveAsBuilt) {
  LauncherScreenshotRequest request;
  request.add_knownmd5s("0x0123");
  ASSERT_TRUE(driver->sendRequest(SCREENSHOT, &request));
  ASSERT_TRUE(driver->sendRequest(SHUTDOWN));
  // No answering thread runs here: both requests wait in the socket until this thread receives
  // them, in the order sent. The frame built here is the yardstick for the first one's bytes.
  Message::Parser built(SCREENSHOT, REQUEST, &request);
  std::unique_ptr<Message::Parser> frame;
  ASSERT_TRUE(launcher->receive(&frame));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(built.bytes()), built.size()),
            std::string(reinterpret_cast<const char*>(frame->bytes()), frame->size()));
  ASSERT_TRUE(launcher->receive(&frame));
  EXPECT_EQ(SHUTDOWN, frame->type());
  EXPECT_EQ(0u, frame->payloadLength());
}

TEST_F(DriverConnectionTest, WaitForCloseTellsWhetherTheLauncherWentAway) {
  EXPECT_FALSE(driver->waitForClose(50));
  EXPECT_TRUE(driver->isOpen());
  // A response that came just before the end stays available.
  ASSERT_TRUE(launcher->send(Message::Parser(STATUS, RESPONSE_ERROR, nullptr)));
  launcher.reset();
  // True although an unread frame lies before the end of the stream: waiting for the end must keep
  // what it reads on the way for a later receive().
  EXPECT_TRUE(driver->waitForClose(1000));
  EXPECT_FALSE(driver->isOpen());
  std::unique_ptr<Message::Parser> frame = driver->receive(0);
  ASSERT_NE(nullptr, frame);
  EXPECT_EQ(RESPONSE_ERROR, frame->kind());
  EXPECT_EQ(nullptr, driver->receive(0));
  EXPECT_FALSE(driver->sendRequest(STATUS));
}

TEST_F(DriverConnectionTest, SendGivesUpWhenTheLauncherStopsReading) {
  const std::string flood(size_t{32} * 1024 * 1024, 'x');
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(driver->sendRaw(flood, 200));
  EXPECT_LT(ElapsedMs(start), 3000);
}

TEST_F(DriverConnectionTest, IncompleteFrameIsRefused) {
  LauncherStatusResponse tooLong;
  tooLong.set_status(LauncherStatusResponse::CRASHED);
  // The crash log alone fills kMaxPayloadLength; its field tag and length and the status field
  // push the payload beyond it.
  tooLong.set_crashlog(std::string(Message::kMaxPayloadLength, 'c'));
  EXPECT_FALSE(driver->sendRequest(STATUS, &tooLong));
}

// The launcher's end as a bare socket, for bytes that a Communicator would never send.
class DriverReceiveTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(launcher.connect("127.0.0.1", listener.port()));
    driver = listener.accept(1000);
    ASSERT_NE(nullptr, driver);
  }

  // Adds no header and checks nothing, so a test decides where a frame is cut.
  bool Send(const std::string& bytes) {
    return launcher.send(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }

  DriverListener listener;
  Socket launcher;
  std::unique_ptr<DriverConnection> driver;
};

TEST_F(DriverReceiveTest, ReceiveTimesOutAndLaterGoesOn) {
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(nullptr, driver->receive(50));
  EXPECT_GE(ElapsedMs(start), 40);
  EXPECT_TRUE(driver->isOpen());

  LauncherScreenshotResponse screenshot;
  screenshot.set_imagedata(std::string(9980, 'p'));
  Message::Parser response(SCREENSHOT, RESPONSE_OK, &screenshot);
  const std::string bytes(reinterpret_cast<const char*>(response.bytes()), response.size());
  // These 5000 bytes hold the whole header and already exceed the initial 4096, but not the frame,
  // whose image alone has 9980 bytes. The receive below must time out without dropping them.
  ASSERT_TRUE(Send(bytes.substr(0, 5000)));
  EXPECT_EQ(nullptr, driver->receive(50));
  // Grown once, to the frame, as soon as its header was in.
  EXPECT_EQ(bytes.size(), driver->bufferCapacity());
  ASSERT_TRUE(Send(bytes.substr(5000)));
  std::unique_ptr<Message::Parser> frame = driver->receive(1000);
  ASSERT_NE(nullptr, frame);
  // Equality over the full length shows that the part received before the timeout was kept and
  // joined with the rest.
  EXPECT_EQ(bytes, std::string(reinterpret_cast<const char*>(frame->bytes()), frame->size()));
  // The grown buffer left with the frame.
  EXPECT_EQ(4096u, driver->bufferCapacity());
}

TEST_F(DriverReceiveTest, RequestArrivingAtTheDriverClosesTheConnection) {
  // The explicit length matters: built from the literal alone, the string would end at the first
  // zero byte, after three bytes.
  ASSERT_TRUE(Send(std::string("\x4C\x31\x02\x00\x00\x00\x00\x00", 8)));
  EXPECT_EQ(nullptr, driver->receive(1000));
  // Tells a refusal from a timeout, since receive() returns null for both but a timeout leaves the
  // connection open.
  EXPECT_FALSE(driver->isOpen());
  EXPECT_EQ(-1, driver->descriptor());
}

TEST_F(DriverReceiveTest, ResetEndsTheConnection) {
  // Lingering switched on with zero seconds makes close() reset the connection instead of ending
  // it in order. waitForClose must count that as closed too.
  linger abort = {1, 0};
  ::setsockopt(launcher.descriptor(), SOL_SOCKET, SO_LINGER, &abort, sizeof(abort));
  launcher.close();
  EXPECT_TRUE(driver->waitForClose(1000));
  EXPECT_EQ(nullptr, driver->receive(0));
}

}  // namespace
