// The encodings that the driver and the launcher must agree on byte for byte.
#include <google/protobuf/message.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "generated/launcher.pb.h"

namespace {

// SerializeToString returns false when a required field is unset, so this also checks that message
// is complete.
std::vector<uint8_t> Encode(const google::protobuf::Message& message) {
  std::string bytes;
  EXPECT_TRUE(message.SerializeToString(&bytes));
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// These types have no required field. The handshake and status responses each have one, so they
// are missing here and get a test of their own below.
TEST(LauncherProtoTest, MessagesWithNoFieldSetEncodeToNothingAndDecodeFromNothing) {
  std::vector<std::unique_ptr<google::protobuf::Message>> messages;
  messages.push_back(std::make_unique<LauncherHandshakeRequest>());
  messages.push_back(std::make_unique<LauncherStartRequest>());
  messages.push_back(std::make_unique<LauncherStatusRequest>());
  messages.push_back(std::make_unique<LauncherStopRequest>());
  messages.push_back(std::make_unique<LauncherScreenshotRequest>());
  messages.push_back(std::make_unique<LauncherScreenshotResponse>());
  for (const auto& message : messages) {
    SCOPED_TRACE(message->GetTypeName());
    EXPECT_EQ(0u, message->ByteSizeLong());
    EXPECT_TRUE(Encode(*message).empty());
    // New() makes an empty message of the same concrete type through the base class, and the
    // caller owns it.
    std::unique_ptr<google::protobuf::Message> decoded(message->New());
    EXPECT_TRUE(decoded->ParseFromArray(nullptr, 0));
  }
}

TEST(LauncherProtoTest, PresenceNotValueDecidesWhetherAFieldIsEncoded) {
  LauncherStatusRequest request;
  EXPECT_TRUE(Encode(request).empty());
  request.set_processid(0);
  // A tag is the field number shifted left by 3, plus the wire type: field 1 as a varint is 0x08.
  // The zero then takes a byte of its own, because the field was set.
  EXPECT_EQ((std::vector<uint8_t>{0x08, 0x00}), Encode(request));

  LauncherStatusRequest decoded;
  // The length is passed because the literal contains a NUL byte, where a C string would end.
  ASSERT_TRUE(decoded.ParseFromArray("\x08\x00", 2));
  EXPECT_TRUE(decoded.has_processid());
  EXPECT_EQ(0, decoded.processid());
}

// A negative int32 is sign-extended to 64 bits before it is cut into groups of 7. Nine bytes carry
// 63 bits, each FF with its continuation bit, and the tenth carries the last bit as 01.
TEST(LauncherProtoTest, NegativeInt32IsATenByteVarint) {
  const std::vector<uint8_t> minusOne = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                         0xFF, 0xFF, 0xFF, 0xFF, 0x01};
  LauncherStatusRequest request;
  request.set_processid(-1);
  LauncherStatusResponse response;
  response.set_status(LauncherStatusResponse::RUNNING);
  response.set_exitcode(-1);
  LauncherScreenshotRequest screenshot;
  screenshot.set_knownmd5stimeoutms(-1);

  // message is a reference, so the three messages above must outlive the cases.
  struct Case {
    const char* name;
    const google::protobuf::Message& message;
    std::vector<uint8_t> expected;
  };
  // 08 00 is the required status, RUNNING, which has the number 0. 0x10 is the tag of field 2,
  // exitcode.
  std::vector<uint8_t> withStatus = {0x08, 0x00, 0x10};
  withStatus.insert(withStatus.end(), minusOne.begin(), minusOne.end());
  std::vector<uint8_t> withTag08 = {0x08};
  withTag08.insert(withTag08.end(), minusOne.begin(), minusOne.end());
  std::vector<uint8_t> withTag10 = {0x10};
  withTag10.insert(withTag10.end(), minusOne.begin(), minusOne.end());
  const Case cases[] = {
      {"processid", request, withTag08},
      {"exitcode", response, withStatus},
      {"knownMD5sTimeoutMs", screenshot, withTag10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.expected, Encode(c.message));
    std::unique_ptr<google::protobuf::Message> decoded(c.message.New());
    ASSERT_TRUE(decoded->ParseFromArray(c.expected.data(), static_cast<int>(c.expected.size())));
    // Encoding the decoded message again compares the values without knowing which field each case
    // sets.
    EXPECT_EQ(c.message.SerializeAsString(), decoded->SerializeAsString());
  }
}

TEST(LauncherProtoTest, StoppedStatusResponseIsTwoBytes) {
  LauncherStatusResponse response;
  response.set_status(LauncherStatusResponse::STOPPED);
  // STOPPED has the number 1. The exit code and log messages are unset and add no bytes, not even
  // a count of zero for the repeated field.
  EXPECT_EQ((std::vector<uint8_t>{0x08, 0x01}), Encode(response));
}

TEST(LauncherProtoTest, ResponseLackingItsRequiredFieldFailsToDecode) {
  // Everything but field 1 is present.
  LauncherHandshakeResponse handshake;
  handshake.set_identifier("x");
  handshake.set_device("d");
  handshake.add_logmessages("l");
  // Fields are written in order of their numbers, so field 1 comes first. The identifier "x" takes
  // three bytes, a tag, the length 1 and the letter, and cutting them leaves a well-formed message
  // without it.
  std::string handshakeBytes = handshake.SerializeAsString().substr(3);
  LauncherStatusResponse status;
  status.set_status(LauncherStatusResponse::CRASHED);
  status.set_exitcode(3);
  // The status takes two bytes, its tag and a one-byte number, so exitcode is all that is left.
  std::string statusBytes = status.SerializeAsString().substr(2);
  // A status outside the enum is kept as an unknown field, so status stays unset.
  std::string outOfRange("\x08\x07", 2);

  struct Case {
    const char* name;
    std::unique_ptr<google::protobuf::Message> message;
    std::string bytes;
  };
  Case cases[] = {
      {"handshake", std::make_unique<LauncherHandshakeResponse>(), handshakeBytes},
      {"handshake empty", std::make_unique<LauncherHandshakeResponse>(), ""},
      {"status", std::make_unique<LauncherStatusResponse>(), statusBytes},
      {"status empty", std::make_unique<LauncherStatusResponse>(), ""},
      {"status out of range", std::make_unique<LauncherStatusResponse>(), outOfRange},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The bytes themselves can be read in each case; decoding fails because the required field is
    // still unset at the end.
    EXPECT_FALSE(c.message->ParseFromArray(c.bytes.data(), static_cast<int>(c.bytes.size())));
  }
}

TEST(LauncherProtoTest, UndeclaredFieldSurvivesDecodeAndReencode) {
  // processid 5, then field 9 as a varint 300.
  const std::string bytes("\x08\x05\x48\xAC\x02", 5);
  LauncherStatusRequest request;
  ASSERT_TRUE(request.ParseFromString(bytes));
  EXPECT_EQ(5, request.processid());
  // Unknown fields are written after the known ones, so the bytes match exactly only because field
  // 9 came last in the input too.
  EXPECT_EQ(bytes, request.SerializeAsString());
}

TEST(LauncherProtoTest, RepeatedFieldsKeepTheirOrder) {
  LauncherScreenshotRequest request;
  // Unsorted and with "0xa" twice, so that sorting the entries or dropping duplicates would show.
  const std::vector<std::string> digests = {"0xc", "0xa", "0xb", "0xa"};
  for (const std::string& digest : digests) request.add_knownmd5s(digest);
  LauncherScreenshotRequest decodedRequest;
  ASSERT_TRUE(decodedRequest.ParseFromString(request.SerializeAsString()));
  EXPECT_EQ(digests, std::vector<std::string>(decodedRequest.knownmd5s().begin(),
                                              decodedRequest.knownmd5s().end()));

  LauncherStatusResponse response;
  response.set_status(LauncherStatusResponse::RUNNING);
  for (const std::string& line : digests) response.add_logmessages(line);
  LauncherStatusResponse decodedResponse;
  ASSERT_TRUE(decodedResponse.ParseFromString(response.SerializeAsString()));
  EXPECT_EQ(digests, std::vector<std::string>(decodedResponse.logmessages().begin(),
                                              decodedResponse.logmessages().end()));
}

}  // namespace
