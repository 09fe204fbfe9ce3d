/*
 * Drives a Communicator from the far end of a real socket and checks which frames come out, which
 * bytes go in, and what state and end cause are left behind. The fixture uses a socketpair, remade
 * for each case of a table; tests that need a reset, a stop descriptor or a host name connect to a
 * loopback listener instead. Frames are compared byte for byte with hand-built ones. Writers and
 * readers of large or delayed data run on their own threads, which are joined before the data they
 * share is checked.
 */
#include "link/communicator.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "generated/launcher.pb.h"
#include "log/shared_helpers.h"
#include "tests/support/held_port.h"
#include "tests/support/link_test_util.h"

namespace {

using link_test::Bytes;
using link_test::ScopedFd;

Bytes FrameBytes(const Message::Parser& frame) {
  return Bytes(frame.bytes(), frame.bytes() + frame.size());
}

Bytes Join(const Bytes& first, const Bytes& second) {
  Bytes joined = first;
  joined.insert(joined.end(), second.begin(), second.end());
  return joined;
}

// A Communicator over one end of a socketpair; the test plays the driver on the other.
class CommunicatorTest : public testing::Test {
 protected:
  void SetUp() override { Reconnect(); }

  // A fresh pair, for each case of a table.
  void Reconnect() {
    // Holds the near end only until the Socket takes it over. release() gives the descriptor up,
    // so it has a single owner and is not closed a second time when this goes out of scope.
    ScopedFd mine;
    ASSERT_TRUE(link_test::MakeSocketPair(&mine, &peer));
    // Replacing the old Communicator also drops its socket and buffer, so no bytes or state of one
    // case reach the next.
    communicator = std::make_unique<Communicator>(std::make_unique<Socket>(mine.release()));
    ASSERT_TRUE(communicator->isOpen());
  }

  // Receives one frame and checks that it is exactly expected.
  void ExpectFrame(const Bytes& expected) {
    std::unique_ptr<Message::Parser> frame;
    ASSERT_TRUE(communicator->receive(&frame));
    ASSERT_NE(nullptr, frame);
    EXPECT_TRUE(frame->isValid());
    EXPECT_EQ(expected, FrameBytes(*frame));
  }

  ScopedFd peer;
  std::unique_ptr<Communicator> communicator;
};

// However large a frame was, the buffer is back to its first size once it is out.
TEST_F(CommunicatorTest, BufferKeepsNoRoomAfterAFrame) {
  // The lengths sit around the first capacity of 4096 bytes: with the 8 byte header, 4088 fills it
  // exactly, 4089 is one byte over, 9992 makes a frame of 10000 bytes, and the last is the longest
  // payload a request may have.
  for (uint32_t payloadLength : {0u, 100u, 4088u, 4089u, 9992u, Message::kMaxPayloadLength}) {
    SCOPED_TRACE(testing::Message() << "frame of " << 8 + payloadLength << " bytes");
    Reconnect();
    Bytes frame = RawFrame(STATUS, REQUEST, payloadLength);
    // The largest frame may not fit in the socket's own buffers, so writing it on this thread
    // could block before the receive below starts to drain it.
    std::thread writer([&] { link_test::WriteAll(peer.get(), frame); });
    ExpectFrame(frame);
    writer.join();
    EXPECT_EQ(4096u, communicator->bufferCapacity());
  }
}

TEST_F(CommunicatorTest, HeaderInPiecesIsWaitedFor) {
  const Bytes frame = RawFrame(SCREENSHOT, REQUEST, 12);
  // Each split adds up to 20, the 8 byte header and 12 bytes of payload. The first three break
  // inside the header, {8, 6, 6} breaks right after it, and the last sends two bytes at a time.
  const std::vector<std::vector<size_t>> splits = {
      {1, 7, 12}, {3, 5, 12}, {7, 1, 12}, {8, 6, 6}, {2, 2, 2, 2, 2, 2, 2, 2, 2, 2}};
  for (const std::vector<size_t>& split : splits) {
    SCOPED_TRACE(testing::Message() << "first piece " << split[0]);
    Reconnect();
    std::thread writer([&] {
      size_t offset = 0;
      for (size_t piece : split) {
        link_test::WriteAll(peer.get(),
                            Bytes(frame.data() + offset, frame.data() + offset + piece));
        offset += piece;
        // The pause lets the receiver run dry between pieces; without it the kernel could join
        // them into one read and the split would go untested.
        SleepMs(10);
      }
    });
    ExpectFrame(frame);
    writer.join();
  }
}

// The peer writes, then closes; every frame already in the buffer must still be handed out,
// which only works when receive takes it without reading first.
TEST_F(CommunicatorTest, FramesSharingAReadAreHandedOutInOrder) {
  // The frames are 8, 28 and 9008 bytes long. The large one cannot fit in the first 4096 bytes of
  // buffer, so the last case makes the buffer grow with another frame in front and one behind.
  const Bytes small = RawFrame(HANDSHAKE, REQUEST, 0);
  const Bytes medium = RawFrame(STATUS, REQUEST, 20, 0x11);
  const Bytes large = RawFrame(SCREENSHOT, REQUEST, 9000, 0x22);
  struct Case {
    const char* name;
    std::vector<Bytes> writes;
    std::vector<Bytes> frames;
  };
  const Case cases[] = {
      {"two frames in one write", {Join(medium, small)}, {medium, small}},
      {"a frame and the start of the next",
       {Join(small, Bytes(medium.begin(), medium.begin() + 5)),
        Bytes(medium.begin() + 5, medium.end())},
       {small, medium}},
      {"three frames, one large", {Join(Join(medium, large), small)}, {medium, large, small}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reconnect();
    // Everything is written before the first receive, on this thread, so the writes have to fit in
    // the socket's own buffers; the largest case is 9044 bytes.
    for (const Bytes& write : c.writes) ASSERT_TRUE(link_test::WriteAll(peer.get(), write));
    peer.reset();
    std::vector<std::unique_ptr<Message::Parser>> received;
    for (const Bytes& expected : c.frames) {
      std::unique_ptr<Message::Parser> frame;
      ASSERT_TRUE(communicator->receive(&frame));
      EXPECT_EQ(expected, FrameBytes(*frame));
      // Kept alive until all frames of the case are out, so that the later receives have had their
      // chance to move or overwrite buffer contents.
      received.push_back(std::move(frame));
    }
    // Handed-out frames own their bytes: compaction must not have touched them.
    for (size_t i = 0; i < received.size(); ++i) {
      EXPECT_EQ(c.frames[i], FrameBytes(*received[i]));
    }
    std::unique_ptr<Message::Parser> none;
    // With the frames used up, this call reaches the socket, reads the peer's close and ends the
    // connection.
    EXPECT_FALSE(communicator->receive(&none));
    EXPECT_FALSE(communicator->isOpen());
    // Back to its first size once no frame needs more.
    EXPECT_EQ(4096u, communicator->bufferCapacity());
  }
}

TEST_F(CommunicatorTest, ShutdownFrameIsHandedOutAndCarriesNoMessage) {
  const Bytes frame = RawFrame(SHUTDOWN, REQUEST, 0);
  ASSERT_TRUE(link_test::WriteAll(peer.get(), frame));
  std::unique_ptr<Message::Parser> received;
  ASSERT_TRUE(communicator->receive(&received));
  EXPECT_EQ(SHUTDOWN, received->type());
  EXPECT_EQ(0u, received->payloadLength());
  // SHUTDOWN has no message class, so decode() gives null although the frame itself is good. Code
  // that handles frames must look at the type before it uses the message.
  EXPECT_EQ(nullptr, received->decode());
}

TEST_F(CommunicatorTest, BadHeaderClosesTheConnection) {
  Bytes badMagic = RawFrame(HANDSHAKE, REQUEST, 0);
  // The first byte of a good header is 0x4C, so a single changed byte is enough to have it
  // refused.
  badMagic[0] = 0x4D;
  Bytes response = RawFrame(STATUS, RESPONSE_OK, 2);
  // The frame is whole and its two payload bytes are filled in, so only its kind can be the reason
  // for the refusal: this end takes requests alone.
  response[8] = 0x08;
  response[9] = 0x01;
  // Header and filler fill the first 4096 bytes: a receiver without the limit would grow.
  Bytes overLimit = RawFrame(STATUS, REQUEST, Message::kMaxPayloadLength + 1);
  overLimit.resize(4096);
  Bytes huge = RawFrame(STATUS, REQUEST, 0);
  // Bytes 4 to 7 hold the payload length, most significant byte first; all set to 0xFF they
  // declare 4294967295 bytes.
  for (int i = 4; i < 8; ++i) huge[i] = 0xFF;
  huge.resize(4096, 0);
  // A banner a peer that is no driver sends first.
  const std::string text = "SSH-2.0-OpenSSH_9.2p1 Debian\r\n";
  // The banner is 30 bytes long, and the cause expected below quotes just the first 16 of them.
  const Bytes banner(text.begin(), text.end());
  struct Case {
    const char* name;
    Bytes bytes;
    std::string cause;  // what endCause() tells
  };
  const Case cases[] = {
      {"bad magic", badMagic, "a frame that is no frame: 4d 31 00 00 00 00 00 00"},
      {"type 6", RawFrame(6, REQUEST, 0), "a frame that is no frame: 4c 31 06 00 00 00 00 00"},
      {"kind 3", RawFrame(HANDSHAKE, 3, 0), "a frame that is no frame: 4c 31 00 03 00 00 00 00"},
      {"complete ok response", response, "a frame that is no frame: 4c 31 02 01 00 00 00 02 08 01"},
      {"error response", RawFrame(START, RESPONSE_ERROR, 0),
       "a frame that is no frame: 4c 31 01 02 00 00 00 00"},
      {"one byte over the limit", overLimit,
       "a request over the bound: 1048577 bytes declared, 1048576 accepted"},
      {"4 GiB", huge, "a request over the bound: 4294967295 bytes declared, 1048576 accepted"},
      {"banner", banner,
       "a frame that is no frame: 53 53 48 2d 32 2e 30 2d 4f 70 65 6e 53 53 48 5f"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reconnect();
    ASSERT_TRUE(link_test::WriteAll(peer.get(), c.bytes));
    // A frame is put in the out parameter beforehand, so that the check after the failed receive
    // can tell an untouched pointer from one that was reset or replaced.
    Message::Parser* sentinel = new Message::Parser(HANDSHAKE, REQUEST, nullptr);
    std::unique_ptr<Message::Parser> frame(sentinel);
    EXPECT_FALSE(communicator->receive(&frame));
    EXPECT_EQ(sentinel, frame.get());
    EXPECT_FALSE(communicator->isOpen());
    // The length is judged from the header before room is made for the payload, so even a declared
    // 4 GiB does not grow the buffer.
    EXPECT_EQ(4096u, communicator->bufferCapacity());
    EXPECT_EQ(c.cause, communicator->endCause());
    EXPECT_TRUE(link_test::PeerClosed(peer.get()));
    // Unusable for good, even with a good frame waiting.
    EXPECT_FALSE(communicator->receive(&frame));
    // Both forms of send are tried, since each makes its own check that the connection is open.
    EXPECT_FALSE(communicator->send(Message::Parser(STATUS, RESPONSE_OK, nullptr)));
    EXPECT_FALSE(communicator->send(STATUS, RESPONSE_OK, nullptr));
  }
}

TEST(CommunicatorEndTest, PeerCloseAndReadErrorEndTheConnection) {
  uint16_t port = 0;
  // A loopback TCP connection stands in for the fixture's socketpair because one of the cases
  // needs a connection reset.
  ScopedFd listener(link_test::BindLoopback(true, &port));
  struct Case {
    const char* name;
    Bytes written;  // before the end
    bool reset;
    const char* cause;  // what endCause() tells
  };
  Bytes partial = RawFrame(STATUS, REQUEST, 10);
  // Of the 18 byte frame, the header and 4 of the 10 payload bytes are sent. The header passes, so
  // receive goes back to the socket for the rest and finds the close there.
  partial.resize(12);
  const Case cases[] = {
      {"peer closed", {}, false, "closed by the driver"},
      {"peer closed mid-frame", partial, false, "closed by the driver"},
      {"read error", {}, true, "reset by the driver"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto socket = std::make_unique<Socket>();
    // This returns before the accept below, as the kernel completes the connection from the
    // listener's queue; one thread can therefore play both ends.
    ASSERT_TRUE(socket->connect("127.0.0.1", port));
    link_test::BoundWaits(socket->descriptor());
    Communicator communicator(std::move(socket));
    ScopedFd peer(link_test::AcceptWithin(listener.get()));
    ASSERT_TRUE(link_test::WriteAll(peer.get(), c.written));
    // Has to come before the close on the next line, which then reaches the other end as
    // ECONNRESET instead of an end of stream.
    if (c.reset) link_test::ResetOnClose(peer.get());
    peer.reset();
    std::unique_ptr<Message::Parser> frame;
    EXPECT_EQ("", communicator.endCause());
    EXPECT_FALSE(communicator.receive(&frame));
    EXPECT_EQ(nullptr, frame);
    EXPECT_FALSE(communicator.isOpen());
    EXPECT_EQ(c.cause, communicator.endCause());
  }
}

// The watch between a request's steps: the peer's end of stream (with or without a request
// sent before it), a half-close and a reset are found at once and leave the connection
// unusable; a request sent early, whole or in part, is no end, and waits for the next
// receive; the stop descriptor ends the watch and leaves the connection as it is.
TEST(CommunicatorWatchTest, FindsTheEndOfTheLinkAndLeavesWaitingRequests) {
  using Watch = Communicator::Watch;
  uint16_t port = 0;
  ScopedFd listener(link_test::BindLoopback(true, &port));
  const Bytes request = RawFrame(STATUS, REQUEST, 10);
  // Five of the 18 bytes, less than a header, so a watch that tried to parse what is waiting would
  // have nothing to judge.
  const Bytes partial(request.begin(), request.begin() + 5);
  enum class End { kNone, kClose, kHalfClose, kReset, kStop };
  struct Case {
    const char* name;
    Bytes written;  // before the end
    End end;
    Watch found;
  };
  const Case cases[] = {
      {"silent peer", {}, End::kNone, Watch::kStands},
      {"a request sent early", request, End::kNone, Watch::kStands},
      {"part of a request", partial, End::kNone, Watch::kStands},
      {"peer closed", {}, End::kClose, Watch::kLost},
      {"peer closed after a request", request, End::kClose, Watch::kLost},
      {"peer shut its sending side", {}, End::kHalfClose, Watch::kLost},
      {"peer reset", {}, End::kReset, Watch::kLost},
      {"stop request", request, End::kStop, Watch::kStopped},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedFd stopRead;
    ScopedFd stopWrite;
    int stopEnds[2];
    // The pipe's read end serves as the stop descriptor: it turns readable once a byte is written
    // to the other end.
    ASSERT_EQ(::pipe2(stopEnds, O_CLOEXEC), 0);
    stopRead.reset(stopEnds[0]);
    stopWrite.reset(stopEnds[1]);
    SocketTimeouts timeouts;
    timeouts.stopDescriptor = stopRead.get();
    auto socket = std::make_unique<Socket>(timeouts);
    ASSERT_TRUE(socket->connect("127.0.0.1", port));
    link_test::BoundWaits(socket->descriptor());
    Communicator communicator(std::move(socket));
    ScopedFd peer(link_test::AcceptWithin(listener.get()));
    ASSERT_TRUE(link_test::WriteAll(peer.get(), c.written));
    switch (c.end) {
      case End::kNone:
        break;
      case End::kClose:
        peer.reset();
        break;
      case End::kHalfClose:
        // Only the peer's sending side ends here and its descriptor stays open, yet the watch must
        // count it as lost, since no further request can come.
        ASSERT_EQ(::shutdown(peer.get(), SHUT_WR), 0);
        break;
      case End::kReset:
        link_test::ResetOnClose(peer.get());
        peer.reset();
        break;
      case End::kStop:
        ASSERT_EQ(::write(stopWrite.get(), "x", 1), 1);
        break;
    }
    const bool waitsOut = c.found == Watch::kStands;
    const int64_t startMs = SteadyNowMs();
    // A case that should stand waits out a short 100 ms. The others get the long limit, which
    // serves only as a bound: they are expected to return well before it.
    const int64_t limitMs = waitsOut ? 100 : link_test::kWaitLimitMs;
    EXPECT_EQ(communicator.watchUntil(startMs + limitMs), c.found);
    if (waitsOut) {
      EXPECT_GE(SteadyNowMs() - startMs, limitMs);
    }
    EXPECT_LT(SteadyNowMs() - startMs, link_test::kWaitLimitMs) << "the end was not noticed";
    EXPECT_EQ(communicator.isOpen(), c.found != Watch::kLost);
    if (c.found == Watch::kLost) {
      // A deadline below 0 means none, so this call would hang if a closed connection were not
      // answered before any waiting.
      EXPECT_EQ(communicator.watchUntil(-1), Watch::kLost);
      continue;
    }
    // After a stop there is no need to read on, and a silent peer has sent nothing that could be
    // checked.
    if (c.end == End::kStop || c.written.empty()) continue;
    // What came early is read as it was sent.
    ASSERT_TRUE(
        link_test::WriteAll(peer.get(), Bytes(request.begin() + c.written.size(), request.end())));
    // The partial case has just sent its missing 13 bytes; for the whole request the remainder is
    // empty. Either way one complete frame must come out, which shows that the watch consumed
    // nothing.
    std::unique_ptr<Message::Parser> frame;
    ASSERT_TRUE(communicator.receive(&frame, SteadyNowMs() + link_test::kWaitLimitMs));
    EXPECT_EQ(FrameBytes(*frame), request);
  }
}

// A frame that is not whole by the deadline fails the receive as timed out and closes the
// connection; one that is whole in time is handed out, and the next receive waits without it.
TEST_F(CommunicatorTest, ReceiveWithADeadline) {
  // The frame is 18 bytes long, so the cases below have 0, 4, 17 and 18 bytes waiting when the
  // receive starts.
  const Bytes frame = RawFrame(HANDSHAKE, REQUEST, 10);
  struct Case {
    const char* name;
    size_t written;  // bytes of the frame there before the deadline
    bool received;
  };
  const Case cases[] = {
      {"nothing", 0, false},
      {"half a header", 4, false},
      {"all but the last byte", frame.size() - 1, false},
      {"the whole frame", frame.size(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reconnect();
    ASSERT_TRUE(link_test::WriteAll(peer.get(), Bytes(frame.begin(), frame.begin() + c.written)));
    std::unique_ptr<Message::Parser> got;
    const int64_t startMs = SteadyNowMs();
    EXPECT_EQ(communicator->receive(&got, startMs + 100), c.received);
    EXPECT_EQ(communicator->timedOut(), !c.received);
    EXPECT_EQ(communicator->isOpen(), c.received);
    if (!c.received) {
      // Guards against a receive that gives up early: without the whole frame it has to use its
      // full 100 ms.
      EXPECT_GE(SteadyNowMs() - startMs, 100);
      continue;
    }
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(FrameBytes(*got), frame);
    // No deadline left behind: a frame that comes after it is still received.
    std::thread late([&] {
      // By now the first receive's 100 ms have run out, so this frame comes only after that
      // deadline has passed.
      SleepMs(200);
      link_test::WriteAll(peer.get(), frame);
    });
    EXPECT_TRUE(communicator->receive(&got, -1));
    late.join();
    EXPECT_FALSE(communicator->timedOut());
  }
}

TEST(CommunicatorConnectTest, ConnectsToHostAndPort) {
  uint16_t port = 0;
  ScopedFd listener(link_test::BindLoopback(true, &port));
  // A host name rather than an address, so that name lookup is part of what is tested.
  Communicator communicator("localhost", port);
  ASSERT_TRUE(communicator.isOpen());
  ScopedFd peer(link_test::AcceptWithin(listener.get()));
  const Bytes request = RawFrame(HANDSHAKE, REQUEST, 0);
  ASSERT_TRUE(link_test::WriteAll(peer.get(), request));
  std::unique_ptr<Message::Parser> frame;
  ASSERT_TRUE(communicator.receive(&frame));
  EXPECT_EQ(request, FrameBytes(*frame));

  Message::Parser response(HANDSHAKE, RESPONSE_OK, nullptr);
  ASSERT_TRUE(communicator.send(response));
  // An empty payload leaves just the 8 byte header on the wire.
  EXPECT_EQ(FrameBytes(response), link_test::ReadUpTo(peer.get(), response.size()));
}

TEST(CommunicatorConnectTest, FailedConnectLeavesItClosed) {
  const HeldPort refused;
  ASSERT_NE(refused.port(), 0);
  // A failed connect shows only through isOpen(). The receive and send that follow return false
  // from that same state, without touching a socket that never connected.
  for (const link_test::UnreachablePeer& c : link_test::UnreachablePeers(refused.port())) {
    SCOPED_TRACE(c.name);
    Communicator communicator(c.host, c.port);
    EXPECT_FALSE(communicator.isOpen());
    std::unique_ptr<Message::Parser> frame;
    EXPECT_FALSE(communicator.receive(&frame));
    EXPECT_FALSE(communicator.send(Message::Parser(HANDSHAKE, RESPONSE_OK, nullptr)));
  }
}

TEST_F(CommunicatorTest, SendWritesTheWholeFrameToASlowReader) {
  int small = 4096;
  ::setsockopt(peer.get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
  LauncherScreenshotResponse screenshot;
  screenshot.set_md5("0x0123456789abcdef0123456789abcdef");
  screenshot.set_format("png");
  std::string image(size_t{512} * 1024, '\0');
  // A period of 253 does not divide the 4096 byte chunks the reader takes: each chunk starts 48
  // values further on than the one before, so a lost, repeated or swapped chunk shows in the
  // comparison.
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i % 253);
  screenshot.set_imagedata(image);
  Message::Parser frame(SCREENSHOT, RESPONSE_OK, &screenshot);
  ASSERT_TRUE(frame.isComplete());

  Bytes received;
  // Only this thread touches received until the join. It takes at most 4096 bytes a turn with a
  // pause before each, so the frame of over 512 KiB needs at least 129 turns and send has to carry
  // on through partial progress.
  std::thread reader([&] {
    uint8_t chunk[4096];
    while (received.size() < frame.size()) {
      SleepMs(1);
      ssize_t n = ::recv(peer.get(), chunk, sizeof(chunk), 0);
      if (n <= 0) break;
      received.insert(received.end(), chunk, chunk + n);
    }
  });
  EXPECT_TRUE(communicator->send(frame));
  reader.join();
  EXPECT_TRUE(FrameBytes(frame) == received);
}

// The streamed send puts on the wire exactly the frame Message::Parser builds: an empty
// payload, one that fits the send chunk, log lines that fill it twice over, and
// bytes fields of several MiB that go around it, with the high bits of type and kind dropped.
TEST_F(CommunicatorTest, StreamedSendWritesTheFrameMessageParserBuilds) {
  LauncherStatusResponse status;
  status.set_status(LauncherStatusResponse::CRASHED);
  status.set_crashlog("signal 11\n");
  LauncherStatusResponse manyLines;
  manyLines.set_status(LauncherStatusResponse::RUNNING);
  // The lines hold 128890 characters, and a tag and a length byte for each bring them to at least
  // 148890 bytes, more than two chunks of 65536.
  for (int i = 0; i < 10000; ++i) manyLines.add_logmessages("line " + std::to_string(i) + " ...");
  LauncherScreenshotResponse screenshot;
  screenshot.set_md5("0x0123456789abcdef0123456789abcdef");
  screenshot.set_format("png");
  screenshot.set_width(1920);
  screenshot.set_height(1080);
  // 17 bytes over 5 MiB, so the image is no whole number of 64 KiB chunks. It is also far above
  // the 1 MiB bound on requests, which does not apply to responses.
  std::string image(5 * 1024 * 1024 + 17, '\0');
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i % 251);
  screenshot.set_imagedata(image);
  screenshot.add_logmessages("before the image's end");
  LauncherStatusResponse longLog;
  longLog.set_status(LauncherStatusResponse::CRASHED);
  longLog.set_crashlog(std::string(size_t{3} * 1024 * 1024, 'c'));
  for (int i = 0; i < 200; ++i) longLog.add_logmessages("after the crash log");
  struct Case {
    const char* name;
    int type;
    int kind;
    const google::protobuf::Message* message;
  };
  // In the high bits case, type 0x102 and kind 0x201 must go out as the bytes 0x02 and 0x01, the
  // same as the frame built from them.
  const Case cases[] = {
      {"empty", START, RESPONSE_OK, nullptr},
      {"small", STATUS, RESPONSE_ERROR, &status},
      {"high bits dropped", 0x100 | STATUS, 0x200 | RESPONSE_OK, &status},
      {"log lines over the chunk", STATUS, RESPONSE_OK, &manyLines},
      {"multi-MiB image", SCREENSHOT, RESPONSE_OK, &screenshot},
      {"multi-MiB crash log", STATUS, RESPONSE_OK, &longLog},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reconnect();
    const Message::Parser built(c.type, c.kind, c.message);
    ASSERT_TRUE(built.isComplete());
    Bytes received;
    // Asks for one byte more than the frame has, so that anything sent beyond its end is caught.
    // Reading has to start before the send, which could otherwise block on the larger messages.
    std::thread reader([&] { received = link_test::ReadUpTo(peer.get(), built.size() + 1); });
    EXPECT_TRUE(communicator->send(c.type, c.kind, c.message));
    // Closes the connection so that the reader, still waiting for its extra byte, comes to an end
    // and can be joined.
    communicator.reset();
    reader.join();
    EXPECT_TRUE(FrameBytes(built) == received);
  }
}

TEST_F(CommunicatorTest, SendToAClosedPeerFailsAndTheProcessLives) {
  // Writing to a socket whose peer is gone raises SIGPIPE by default, which would kill the test
  // process; getting to the checks at all shows that send holds the signal off.
  peer.reset();
  LauncherStatusResponse status;
  status.set_status(LauncherStatusResponse::STOPPED);
  EXPECT_FALSE(communicator->send(Message::Parser(STATUS, RESPONSE_OK, &status)));
  EXPECT_FALSE(communicator->send(STATUS, RESPONSE_OK, &status));
  // A failed write leaves ending the connection to the caller.
  EXPECT_TRUE(communicator->isOpen());
}

TEST_F(CommunicatorTest, IncompleteFrameIsRefusedWithoutWriting) {
  const Bytes whole = RawFrame(STATUS, RESPONSE_OK, 4);
  // 11 of the 12 bytes: the header still declares 4 bytes of payload, so the frame is valid but
  // not complete.
  Message::Parser truncated(whole.data(), whole.size() - 1, true);
  LauncherScreenshotRequest tooLong;
  // The string alone is as long as the bound; the field's tag and length take the payload past it.
  tooLong.add_knownmd5s(std::string(Message::kMaxPayloadLength, 'c'));
  Message::Parser overLimit(SCREENSHOT, REQUEST, &tooLong);
  EXPECT_FALSE(communicator->send(truncated));
  EXPECT_FALSE(communicator->send(overLimit));
  EXPECT_FALSE(communicator->send(SCREENSHOT, REQUEST, &tooLong));

  // Nothing went out before the next good frame.
  Message::Parser good(STATUS, RESPONSE_ERROR, nullptr);
  ASSERT_TRUE(communicator->send(good));
  // Closing ends the read below, which asks for 1024 bytes though only the 8 of the good frame
  // should be there.
  communicator.reset();
  EXPECT_EQ(FrameBytes(good), link_test::ReadUpTo(peer.get(), 1024));
}

}  // namespace
