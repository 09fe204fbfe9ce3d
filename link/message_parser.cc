#include "link/message_parser.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/wire_format_lite.h>

#include "generated/launcher.pb.h"

namespace Message {
namespace {

constexpr uint8_t kMagic0 = 0x4C;
constexpr uint8_t kMagic1 = 0x31;

bool HeaderIsValid(const uint8_t* header, uint32_t length, bool expectResponses) {
  if (header[0] != kMagic0 || header[1] != kMagic1) return false;
  if (header[2] > SHUTDOWN || header[3] > RESPONSE_ERROR) return false;
  if ((header[3] != REQUEST) != expectResponses) return false;
  return length <= MaxPayloadLength(header[3]);
}

// A new, empty message of the class that the pairing of type and kind names, or null.
std::unique_ptr<google::protobuf::Message> NewMessage(int type, int kind) {
  if (kind == REQUEST) {
    switch (type) {
      case HANDSHAKE:
        return std::make_unique<LauncherHandshakeRequest>();
      case START:
        return std::make_unique<LauncherStartRequest>();
      case STATUS:
        return std::make_unique<LauncherStatusRequest>();
      case SCREENSHOT:
        return std::make_unique<LauncherScreenshotRequest>();
      case STOP:
        return std::make_unique<LauncherStopRequest>();
      default:
        return nullptr;
    }
  }
  switch (type) {
    case HANDSHAKE:
      return std::make_unique<LauncherHandshakeResponse>();
    case START:
    case STATUS:
    case STOP:
      return std::make_unique<LauncherStatusResponse>();
    case SCREENSHOT:
      return std::make_unique<LauncherScreenshotResponse>();
    default:
      return nullptr;
  }
}

// Whether the encoded message holds more than limit fields, counting each field inside a group
// as one of its own (the groups' tags too). Counting stops at bytes that are not wire format,
// where the parse stops as well.
bool HasMoreFieldsThan(const uint8_t* bytes, uint32_t length, uint32_t limit) {
  using google::protobuf::internal::WireFormatLite;
  google::protobuf::io::CodedInputStream input(bytes, static_cast<int>(length));
  for (uint32_t count = 0;; ++count) {
    const uint32_t tag = input.ReadTag();
    if (tag == 0) return false;  // the end, or not a tag
    if (count == limit) return true;
    const WireFormatLite::WireType wireType = WireFormatLite::GetTagWireType(tag);
    // A group's fields come next and are counted one by one.
    if (wireType == WireFormatLite::WIRETYPE_START_GROUP ||
        wireType == WireFormatLite::WIRETYPE_END_GROUP) {
      continue;
    }
    if (!WireFormatLite::SkipField(&input, tag)) return false;
  }
}

}  // namespace

std::string DescribeRefusedRequest(const uint8_t* bytes, size_t count) {
  const uint32_t length = (static_cast<uint32_t>(bytes[4]) << 24) |
                          (static_cast<uint32_t>(bytes[5]) << 16) |
                          (static_cast<uint32_t>(bytes[6]) << 8) | static_cast<uint32_t>(bytes[7]);
  if (bytes[0] == kMagic0 && bytes[1] == kMagic1 && bytes[2] <= SHUTDOWN && bytes[3] == REQUEST &&
      length > kMaxPayloadLength) {
    return "a request over the bound: " + std::to_string(length) + " bytes declared, " +
           std::to_string(kMaxPayloadLength) + " accepted";
  }
  static const char kDigits[] = "0123456789abcdef";
  std::string text = "a frame that is no frame:";
  for (size_t i = 0; i < count && i < 16; ++i) {
    text += ' ';
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0xf];
  }
  return text;
}

void WriteHeader(int type, int kind, uint32_t length, uint8_t* out) {
  out[0] = kMagic0;
  out[1] = kMagic1;
  out[2] = static_cast<uint8_t>(type);
  out[3] = static_cast<uint8_t>(kind);
  out[4] = static_cast<uint8_t>(length >> 24);
  out[5] = static_cast<uint8_t>(length >> 16);
  out[6] = static_cast<uint8_t>(length >> 8);
  out[7] = static_cast<uint8_t>(length);
}

Parser::Parser(const uint8_t* bytes, size_t count, bool expectResponses) : data(bytes) {
  judge(count, expectResponses);
}

Parser::Parser(std::unique_ptr<uint8_t[]> bytes, size_t count, bool expectResponses)
    : owned(std::move(bytes)), data(owned.get()) {
  judge(count, expectResponses);
}

Parser::Parser(int type, int kind, const google::protobuf::Message* message)
    : valid(true), complete(true), frameType(type & 0xFF), frameKind(kind & 0xFF) {
  size_t payloadSize = message == nullptr ? 0 : message->ByteSizeLong();
  if (payloadSize > MaxPayloadLength(frameKind)) {
    // No buffer for a frame that no receiver would accept.
    complete = false;
    payloadSize = 0;
  }
  length = static_cast<uint32_t>(payloadSize);
  owned.reset(new uint8_t[kHeaderLength + length]);  // every byte is written below
  data = owned.get();
  WriteHeader(frameType, frameKind, length, owned.get());
  // The partial form: the runtime's checked form throws on an unset required field, while
  // such a response is still to be sent (the peer's parse rejects it).
  if (length != 0 &&
      !message->SerializePartialToArray(owned.get() + kHeaderLength, static_cast<int>(length))) {
    complete = false;
  }
}

Parser::~Parser() = default;

void Parser::judge(size_t count, bool expectResponses) {
  if (count < kHeaderLength) return;
  frameType = data[2];
  frameKind = data[3];
  length = (static_cast<uint32_t>(data[4]) << 24) | (static_cast<uint32_t>(data[5]) << 16) |
           (static_cast<uint32_t>(data[6]) << 8) | static_cast<uint32_t>(data[7]);
  valid = HeaderIsValid(data, length, expectResponses);
  complete = count >= kHeaderLength + static_cast<size_t>(length);
}

std::unique_ptr<google::protobuf::Message> Parser::decode() const {
  if (!complete || length > MaxPayloadLength(frameKind)) return nullptr;
  std::unique_ptr<google::protobuf::Message> message = NewMessage(frameType, frameKind);
  if (message == nullptr) return nullptr;
  if (frameKind == REQUEST && HasMoreFieldsThan(payload(), length, kMaxRequestFields)) {
    return nullptr;
  }
  if (!message->ParseFromArray(payload(), static_cast<int>(length))) return nullptr;
  return message;
}

}  // namespace Message
