// Decoding of every frame type and kind: a frame is built around an arbitrary payload, judged
// and decoded, and the result is checked against an independent parse with the class the
// pairing of type and kind names. A message that decodes must survive being built into a
// frame and decoded again unchanged. Input: type byte, kind byte, payload.

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/stubs/logging.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "generated/launcher.pb.h"
#include "link/message_parser.h"
#include "tests/support/frame_bytes.h"

namespace {

// The class a frame of this type and kind carries: requests for kind REQUEST, responses for
// every other kind, nothing for SHUTDOWN and types above it.
const char* PairedName(int type, int kind) {
  static const char* const kRequests[] = {"LauncherHandshakeRequest", "LauncherStartRequest",
                                          "LauncherStatusRequest", "LauncherScreenshotRequest",
                                          "LauncherStopRequest"};
  static const char* const kResponses[] = {"LauncherHandshakeResponse", "LauncherStatusResponse",
                                           "LauncherStatusResponse", "LauncherScreenshotResponse",
                                           "LauncherStatusResponse"};
  if (type < HANDSHAKE || type >= SHUTDOWN) return nullptr;
  return kind == REQUEST ? kRequests[type] : kResponses[type];
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Payloads without a required field make the runtime write a line per input.
  google::protobuf::SetLogHandler(nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // Types 0..7 and kinds 0..3 reach one invalid code of each beside the valid ones.
  const int type = data[0] & 0x07;
  const int kind = data[1] & 0x03;
  const uint8_t* payload = data + 2;
  const size_t length = size - 2;

  const Bytes bytes =
      FrameAround(static_cast<uint8_t>(type), static_cast<uint8_t>(kind), payload, length);
  const Message::Parser frame(bytes.data(), bytes.size(), kind != REQUEST);
  FUZZ_CHECK(frame.isComplete());
  FUZZ_CHECK(frame.isValid() == (type <= SHUTDOWN && kind <= RESPONSE_ERROR));
  FUZZ_CHECK(frame.type() == type && frame.kind() == kind && frame.payloadLength() == length);
  // One byte short is never complete, however the header reads.
  FUZZ_CHECK(!Message::Parser(bytes.data(), bytes.size() - 1, kind != REQUEST).isComplete());

  const std::unique_ptr<google::protobuf::Message> message = frame.decode();
  const char* name = PairedName(type, kind);
  if (name == nullptr) {
    FUZZ_CHECK(message == nullptr);
    return 0;
  }
  const google::protobuf::Descriptor* descriptor =
      google::protobuf::DescriptorPool::generated_pool()->FindMessageTypeByName(name);
  FUZZ_CHECK(descriptor != nullptr);
  const std::unique_ptr<google::protobuf::Message> reference(
      google::protobuf::MessageFactory::generated_factory()->GetPrototype(descriptor)->New());
  const bool parses = reference->ParseFromArray(payload, static_cast<int>(length));
  // Inputs of at most 8192 bytes hold fewer fields than a request may (kMaxRequestFields), so
  // the runtime's parse alone decides.
  FUZZ_CHECK((message != nullptr) == parses);
  if (message == nullptr) return 0;
  FUZZ_CHECK(message->GetDescriptor() == descriptor);
  const std::string encoded = message->SerializeAsString();
  FUZZ_CHECK(encoded == reference->SerializeAsString());

  // Built into a frame and decoded again, the message comes back as it went.
  const Message::Parser rebuilt(type, kind, message.get());
  FUZZ_CHECK(rebuilt.isValid() && rebuilt.isComplete());
  FUZZ_CHECK(rebuilt.payloadLength() == encoded.size());
  FUZZ_CHECK(std::memcmp(rebuilt.bytes(), bytes.data(), 4) == 0);
  FUZZ_CHECK(std::memcmp(rebuilt.payload(), encoded.data(), encoded.size()) == 0);
  const Message::Parser judged(rebuilt.bytes(), rebuilt.size(), kind != REQUEST);
  FUZZ_CHECK(judged.isValid() == frame.isValid() && judged.isComplete());
  const std::unique_ptr<google::protobuf::Message> again = judged.decode();
  FUZZ_CHECK(again != nullptr && again->SerializeAsString() == encoded);
  return 0;
}
