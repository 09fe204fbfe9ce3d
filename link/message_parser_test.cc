/*
 * Checks frames in both directions: built from a protobuf message and compared byte by byte, or
 * judged from raw bytes and then decoded. Several tests chain the two, handing a built frame's
 * bytes to a second parser that only views them, so the first parser must stay alive while the
 * second is used. Judging looks at the header and the byte count alone; the payload is examined
 * later, in decode(), which answers null instead of reporting a reason. The tests of the header
 * and of the field count pair the last accepted value with the first refused one.
 */
#include "link/message_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "generated/launcher.pb.h"
#include "tests/support/frame_bytes.h"

namespace {

// Copies the header and payload out of the frame, so the result stays usable after the frame, or
// the buffer it views, is gone.
Bytes FrameBytes(const Message::Parser& frame) {
  return Bytes(frame.bytes(), frame.bytes() + frame.size());
}

// Pins the wire format to literal bytes, so a change made to both building and judging still
// shows. The payload is 0x08 (field 1, varint) and 0x01 (STOPPED), which makes the length 2 and
// the frame 8 + 2 = 10 bytes.
TEST(MessageParserBuildTest, StoppedStatusResponseIsTheTenBytes) {
  LauncherStatusResponse response;
  response.set_status(LauncherStatusResponse::STOPPED);
  Message::Parser frame(STATUS, RESPONSE_OK, &response);
  EXPECT_TRUE(frame.isValid());
  EXPECT_TRUE(frame.isComplete());
  EXPECT_EQ((Bytes{0x4C, 0x31, 0x02, 0x01, 0x00, 0x00, 0x00, 0x02, 0x08, 0x01}), FrameBytes(frame));
  EXPECT_EQ(2u, frame.payloadLength());
  EXPECT_EQ(0x08, frame.payload()[0]);
}

// A null message and a message with no fields set both serialize to 0 bytes, so both give a bare
// 8-byte header, and the frame still counts as complete.
TEST(MessageParserBuildTest, FrameWithoutPayloadIsTheHeaderAlone) {
  LauncherStopRequest empty;
  struct Case {
    int type;
    int kind;
    const google::protobuf::Message* message;
    Bytes expected;
  };
  const Case cases[] = {
      {SHUTDOWN, REQUEST, nullptr, FrameHeader(5, 0, 0)},
      {HANDSHAKE, RESPONSE_ERROR, nullptr, FrameHeader(0, 2, 0)},
      {STOP, REQUEST, &empty, FrameHeader(4, 0, 0)},
      // Only the low 8 bits reach the header.
      {0x105, 0x201, nullptr, FrameHeader(5, 1, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " kind " << c.kind);
    Message::Parser frame(c.type, c.kind, c.message);
    EXPECT_TRUE(frame.isComplete());
    EXPECT_EQ(c.expected, FrameBytes(frame));
    // The accessors report the masked values as well: 0x105 is read back as 5 and 0x201 as 1, the
    // same as the header bytes.
    EXPECT_EQ(c.expected[2], frame.type());
    EXPECT_EQ(c.expected[3], frame.kind());
  }
}

// Needs a length above 255 so that two length bytes are in use. The status takes 2 bytes and the
// crash log 1 + 2 + 300 = 303, together 305 = 0x0131, so the header must end in 0x01 0x31; swapped
// bytes would read as 0x3101.
TEST(MessageParserBuildTest, PayloadLengthIsBigEndian) {
  LauncherStatusResponse response;
  response.set_status(LauncherStatusResponse::CRASHED);
  response.set_crashlog(std::string(300, 'c'));  // tag, 2-byte length, 300 bytes
  Message::Parser frame(STATUS, RESPONSE_OK, &response);
  ASSERT_EQ(8u + 2 + 303, frame.size());
  EXPECT_EQ(FrameHeader(2, 1, 305), Bytes(frame.bytes(), frame.bytes() + 8));
  EXPECT_EQ(response.SerializeAsString(),
            std::string(reinterpret_cast<const char*>(frame.payload()), 305));
}

// Building uses the partial serializer, so a response without its required identifier still
// becomes a whole frame: tag, length and 6 characters make 8 payload bytes. The full parse in
// decode() is what refuses it.
TEST(MessageParserBuildTest, RequiredFieldIsNotCheckedWhenBuilding) {
  LauncherHandshakeResponse response;
  response.set_device("x86_64");
  Message::Parser frame(HANDSHAKE, RESPONSE_OK, &response);
  EXPECT_TRUE(frame.isComplete());
  EXPECT_EQ(8u + 8, frame.size());
  EXPECT_EQ(nullptr, frame.decode());
}

TEST(MessageParserBuildTest, OverLimitRequestGivesAnIncompleteFrame) {
  LauncherScreenshotRequest request;
  // The string alone fills the limit, so its tag and 3-byte length push the payload 4 bytes past
  // it. The frame then keeps only its header, with a payload length of 0.
  request.add_knownmd5s(std::string(Message::kMaxPayloadLength, 'c'));
  Message::Parser frame(SCREENSHOT, REQUEST, &request);
  EXPECT_FALSE(frame.isComplete());
  EXPECT_EQ(Message::kHeaderLength, frame.size());
}

// A large screenshot or crash log is a response the driver side accepts whole.
TEST(MessageParserBuildTest, ResponsesMayBeLongerThanRequests) {
  LauncherStatusResponse response;
  response.set_status(LauncherStatusResponse::CRASHED);
  // The same string length that makes a request too long; here the limit is chosen by the response
  // kind, so the payload is built and accepted.
  response.set_crashlog(std::string(Message::kMaxPayloadLength, 'c'));
  Message::Parser frame(STATUS, RESPONSE_OK, &response);
  ASSERT_TRUE(frame.isComplete());
  ASSERT_GT(frame.payloadLength(), Message::kMaxPayloadLength);
  Message::Parser judged(frame.bytes(), frame.size(), true);
  EXPECT_TRUE(judged.isValid());
  EXPECT_TRUE(judged.isComplete());
  std::unique_ptr<google::protobuf::Message> decoded = judged.decode();
  ASSERT_NE(nullptr, decoded);
  EXPECT_EQ(static_cast<LauncherStatusResponse&>(*decoded).crashlog().size(),
            Message::kMaxPayloadLength);
}

// The bytes are the start of a valid status request, so only the count can make these fail.
// Judging stops before it reads any header byte, which leaves the length at its initial 0.
TEST(MessageParserJudgeTest, FewerThanEightBytesAreNeitherValidNorComplete) {
  Bytes frame = FrameHeader(2, 0, 0);
  for (size_t count = 0; count < 8; ++count) {
    SCOPED_TRACE(count);
    Message::Parser judged(frame.data(), count, false);
    EXPECT_FALSE(judged.isValid());
    EXPECT_FALSE(judged.isComplete());
    EXPECT_EQ(0u, judged.payloadLength());
  }
}

// Starts at 8 because the header alone settles validity and the declared length; the payload bytes
// still to come affect completeness only. A reader can therefore learn from the first 8 bytes how
// many more to wait for.
TEST(MessageParserJudgeTest, EveryPrefixOfAFrameIsIncomplete) {
  LauncherScreenshotRequest request;
  request.add_knownmd5s("0x0123456789abcdef0123456789abcdef");
  request.set_knownmd5stimeoutms(2000);
  Message::Parser built(SCREENSHOT, REQUEST, &request);
  Bytes bytes = FrameBytes(built);
  for (size_t count = 8; count <= bytes.size(); ++count) {
    SCOPED_TRACE(count);
    Message::Parser judged(bytes.data(), count, false);
    EXPECT_TRUE(judged.isValid());
    EXPECT_EQ(count == bytes.size(), judged.isComplete());
    EXPECT_EQ(built.payloadLength(), judged.payloadLength());
  }
  // Bytes beyond the frame belong to the next one.
  bytes.push_back(0x4C);
  // The vector may have moved its storage when it grew, so data() is taken again here.
  EXPECT_TRUE(Message::Parser(bytes.data(), bytes.size(), false).isComplete());
}

// Varies one header property at a time around valid frames. The kind decides which side accepts a
// frame, so no header is valid for both, and it also selects the payload limit: 1 MiB for kind 0,
// 1 GiB for kinds 1 and 2.
TEST(MessageParserJudgeTest, HeaderTest) {
  struct Case {
    const char* name;
    Bytes header;
    bool validForRequests;
    bool validForResponses;
  };
  Bytes badMagic0 = FrameHeader(0, 0, 0);
  badMagic0[0] = 0x4D;
  Bytes badMagic1 = FrameHeader(0, 0, 0);
  badMagic1[1] = 0x32;
  const Case cases[] = {
      {"request", FrameHeader(3, 0, 0), true, false},
      {"ok response", FrameHeader(3, 1, 0), false, true},
      {"error response", FrameHeader(4, 2, 0), false, true},
      {"shutdown", FrameHeader(5, 0, 0), true, false},
      {"first magic byte", badMagic0, false, false},
      {"second magic byte", badMagic1, false, false},
      {"type 6", FrameHeader(6, 0, 0), false, false},
      {"type 255", FrameHeader(255, 1, 0), false, false},
      {"kind 3", FrameHeader(0, 3, 0), false, false},
      {"kind 255", FrameHeader(0, 255, 0), false, false},
      {"longest payload", FrameHeader(1, 0, Message::kMaxPayloadLength), true, false},
      {"one byte too long", FrameHeader(1, 0, Message::kMaxPayloadLength + 1), false, false},
      {"longest response", FrameHeader(1, 1, Message::kMaxResponsePayloadLength), false, true},
      {"response too long", FrameHeader(1, 1, Message::kMaxResponsePayloadLength + 1), false,
       false},
      {"response of 4 GiB", FrameHeader(1, 1, 0xFFFFFFFF), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Message::Parser asRequest(c.header.data(), c.header.size(), false);
    Message::Parser asResponse(c.header.data(), c.header.size(), true);
    EXPECT_EQ(c.validForRequests, asRequest.isValid());
    EXPECT_EQ(c.validForResponses, asResponse.isValid());
    // Completeness follows the count whatever the header test said.
    uint32_t length = asRequest.payloadLength();
    // Just the 8 header bytes are passed, so a frame is complete here only if it declares no
    // payload. Length, type and kind are filled in even for a header that is refused.
    EXPECT_EQ(length == 0, asRequest.isComplete());
    EXPECT_EQ(c.header[2], asRequest.type());
    EXPECT_EQ(c.header[3], asRequest.kind());
  }
}

// The pairing of type and kind alone selects the class: both response kinds share one, and START,
// STATUS and STOP share the status response. Handshake and status responses are given a message
// because an empty payload would lack their required fields and decode to null.
TEST(MessageParserDecodeTest, ClassFollowsTypeAndKind) {
  LauncherHandshakeResponse handshake;
  handshake.set_identifier("launcher-1");
  handshake.add_logmessages("[INFO]    hello");
  LauncherStatusResponse status;
  status.set_status(LauncherStatusResponse::RUNNING);
  LauncherScreenshotResponse screenshot;
  screenshot.set_md5("0x00");
  LauncherStatusRequest statusRequest;
  statusRequest.set_processid(77);

  struct Case {
    int type;
    int kind;
    const google::protobuf::Message* message;  // null: empty payload
    std::string expectedClass;
  };
  const Case cases[] = {
      {HANDSHAKE, REQUEST, nullptr, "LauncherHandshakeRequest"},
      {START, REQUEST, nullptr, "LauncherStartRequest"},
      {STATUS, REQUEST, &statusRequest, "LauncherStatusRequest"},
      {SCREENSHOT, REQUEST, nullptr, "LauncherScreenshotRequest"},
      {STOP, REQUEST, nullptr, "LauncherStopRequest"},
      {HANDSHAKE, RESPONSE_OK, &handshake, "LauncherHandshakeResponse"},
      {START, RESPONSE_OK, &status, "LauncherStatusResponse"},
      {STATUS, RESPONSE_ERROR, &status, "LauncherStatusResponse"},
      {SCREENSHOT, RESPONSE_ERROR, &screenshot, "LauncherScreenshotResponse"},
      {SCREENSHOT, RESPONSE_OK, nullptr, "LauncherScreenshotResponse"},
      {STOP, RESPONSE_OK, &status, "LauncherStatusResponse"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " kind " << c.kind);
    Message::Parser built(c.type, c.kind, c.message);
    // Views the bytes that built owns, so both live in the same iteration. The expected side
    // follows from the kind.
    Message::Parser received(built.bytes(), built.size(), c.kind != REQUEST);
    std::unique_ptr<google::protobuf::Message> decoded = received.decode();
    ASSERT_NE(nullptr, decoded);
    EXPECT_EQ(c.expectedClass, decoded->GetTypeName());
    // Comparing the encoded forms shows that the field values survived the round trip, not just
    // the class.
    EXPECT_EQ(c.message == nullptr ? "" : c.message->SerializeAsString(),
              decoded->SerializeAsString());
  }
}

// The cases stop decode() at different steps: no class for the type, a payload that is not whole,
// bytes that do not parse, and a required field that is absent.
TEST(MessageParserDecodeTest, NoMessage) {
  Bytes shutdown = FrameHeader(SHUTDOWN, REQUEST, 0);
  Bytes type6 = FrameHeader(6, REQUEST, 0);
  Bytes malformed = FrameHeader(STATUS, REQUEST, 2);
  malformed.push_back(0x08);
  malformed.push_back(0x80);  // a varint that never ends
  Bytes truncated = FrameHeader(STATUS, REQUEST, 2);
  truncated.push_back(0x08);
  Bytes noStatus = FrameHeader(STATUS, RESPONSE_OK, 0);
  Bytes noIdentifier = FrameHeader(HANDSHAKE, RESPONSE_OK, 0);
  struct Case {
    const char* name;
    // A reference to one of the vectors above, which outlive the table.
    const Bytes& bytes;
  };
  const Case cases[] = {
      {"shutdown", shutdown},
      {"type 6", type6},
      {"malformed payload", malformed},
      {"incomplete frame", truncated},
      {"status response without status", noStatus},
      {"handshake response without identifier", noIdentifier},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Message::Parser frame(c.bytes.data(), c.bytes.size(), c.bytes[3] != REQUEST);
    EXPECT_EQ(nullptr, frame.decode());
  }
}

// count copies of field, between before and after.
std::string Repeated(const std::string& field, size_t count, const std::string& before = "",
                     const std::string& after = "") {
  std::string payload = before;
  for (size_t i = 0; i < count; ++i) payload += field;
  return payload + after;
}

// Rejected payloads here are small, so the field count is what refuses them: 32769 empty digests
// take only 65538 bytes. A group's start and end tags count too, so limit - 1 fields inside one
// make 32769 and fail, while limit - 2 make exactly 32768 and pass.
TEST(MessageParserDecodeTest, RequestFieldsAreCountedBeforeTheyAreDecoded) {
  const size_t limit = Message::kMaxRequestFields;
  // Tag of field 1 and length 34, then the 34 characters: 36 bytes in all. The prefix is a literal
  // of its own because the escape \x22 would otherwise take in the digest's leading 0.
  const std::string digest = std::string("\x0a\x22", 2) + "0x0123456789abcdef0123456789abcdef";
  // The explicit size keeps the zero length byte, at which a plain C string would end.
  const std::string emptyDigest("\x0a\x00", 2);
  const std::string undeclared("\x48\x01", 2);  // field 9, varint 1
  const std::string groupStart("\x53", 1);      // field 10
  const std::string groupEnd("\x54", 1);
  struct Case {
    const char* name;
    int type;
    std::string payload;
    bool decodes;
  };
  // Rounds down: 1048576 / 36 gives 29127 digests in 1048572 bytes, so full-length digests meet
  // the payload limit before the field limit of 32768.
  const size_t digestsThatFit = Message::kMaxPayloadLength / digest.size();
  const Case cases[] = {
      {"digests up to the payload limit", SCREENSHOT, Repeated(digest, digestsThatFit), true},
      {"empty digests up to the limit", SCREENSHOT, Repeated(emptyDigest, limit), true},
      {"one empty digest more", SCREENSHOT, Repeated(emptyDigest, limit + 1), false},
      {"undeclared fields up to the limit", STATUS, Repeated(undeclared, limit), true},
      {"one undeclared field more", HANDSHAKE, Repeated(undeclared, limit + 1), false},
      {"a group's fields count one by one", START,
       Repeated(undeclared, limit - 1, groupStart, groupEnd), false},
      {"a group within the limit", STOP, Repeated(undeclared, limit - 2, groupStart, groupEnd),
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Guards the table itself: an oversized payload would be refused for its length, and the field
    // count would go untested.
    ASSERT_LE(c.payload.size(), Message::kMaxPayloadLength);
    const Bytes frame =
        FrameAround(static_cast<uint8_t>(c.type), REQUEST,
                    reinterpret_cast<const uint8_t*>(c.payload.data()), c.payload.size());
    Message::Parser judged(frame.data(), frame.size(), false);
    ASSERT_TRUE(judged.isValid());
    EXPECT_EQ(c.decodes, judged.decode() != nullptr);
  }
}

// A driver takes responses of any number of fields.
TEST(MessageParserDecodeTest, ResponseFieldsAreNotCounted) {
  LauncherStatusResponse response;
  response.set_status(LauncherStatusResponse::RUNNING);
  // The loop includes its upper bound, so it adds 32769 entries, one more than a request may hold.
  // An empty string in a repeated field is still encoded, so each entry reaches the wire.
  for (uint32_t i = 0; i <= Message::kMaxRequestFields; ++i) response.add_logmessages("");
  Message::Parser frame(STATUS, RESPONSE_OK, &response);
  Message::Parser judged(frame.bytes(), frame.size(), true);
  std::unique_ptr<google::protobuf::Message> decoded = judged.decode();
  ASSERT_NE(nullptr, decoded);
  // The cast is unchecked; it holds because STATUS with a response kind decodes to this class.
  EXPECT_EQ(static_cast<LauncherStatusResponse&>(*decoded).logmessages_size(),
            static_cast<int>(Message::kMaxRequestFields) + 1);
}

}  // namespace
