#ifndef ZDV_LINK_MESSAGE_PARSER_H_
#define ZDV_LINK_MESSAGE_PARSER_H_

#include <google/protobuf/message.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// Header byte 2: which request a frame carries or answers. Codes above 5 are invalid.
enum MessageType { HANDSHAKE = 0, START = 1, STATUS = 2, SCREENSHOT = 3, STOP = 4, SHUTDOWN = 5 };

// Header byte 3. Codes above 2 are invalid.
enum MessageKind { REQUEST = 0, RESPONSE_OK = 1, RESPONSE_ERROR = 2 };

namespace Message {

// Every frame starts with these 8 bytes: 0x4C 0x31, type, kind, payload length big-endian.
constexpr size_t kHeaderLength = 8;

// The longest payload a side accepts. The header could declare 4 GiB, and a receiver would
// have to grow its buffer to match; a longer declaration fails the header test. Requests are
// small: the largest, a screenshot request, spends 36 bytes on each known digest, so 1 MiB
// holds some 29000 digests, far more than a driver keeps for one test. Responses carry crash
// logs and screenshots, a noisy screen's PNG being about as large as its pixels.
constexpr uint32_t kMaxPayloadLength = 1024u * 1024;                 // requests
constexpr uint32_t kMaxResponsePayloadLength = 1024u * 1024 * 1024;  // responses

// The most fields a request's payload may hold, those inside groups included. Decoding makes
// every field an object of its own (a digest string, an undeclared field kept for
// re-encoding) of 50 to 110 bytes, even one of 2 bytes on the wire: without this bound a
// payload of empty digests would take some 30 times its size. A payload of digests reaches
// kMaxPayloadLength first.
constexpr uint32_t kMaxRequestFields = 32768;

// The limit for a frame of kind.
constexpr uint32_t MaxPayloadLength(int kind) {
  return kind == REQUEST ? kMaxPayloadLength : kMaxResponsePayloadLength;
}

// Writes the kHeaderLength header bytes of a frame into out: the magic, the low 8 bits of type
// and kind, and length big-endian.
void WriteHeader(int type, int kind, uint32_t length, uint8_t* out);

// Why the count received bytes (at least kHeaderLength) fail the header test of a side that
// expects requests, for a person to read: "a request over the bound: <n> bytes declared,
// <max> accepted" for a request's header that declares too long a payload, else "a frame that
// is no frame: " and the first 16 bytes (fewer when fewer came) in hexadecimal.
std::string DescribeRefusedRequest(const uint8_t* bytes, size_t count);

// One frame of the driver link: judged over received bytes, or built from a message.
// Not thread safe.
class Parser {
 public:
  // Judges count bytes as a frame for a side that expects requests or responses. Views the
  // bytes, which must outlive the frame. Valid when the header passes the header test,
  // complete when count holds the whole frame.
  Parser(const uint8_t* bytes, size_t count, bool expectResponses);
  // As above, but owns the bytes.
  Parser(std::unique_ptr<uint8_t[]> bytes, size_t count, bool expectResponses);
  // Builds a frame that owns its bytes; message may be null for an empty payload. The header
  // carries the low 8 bits of type and kind. Not complete (so never sent) when the message
  // fails to serialize, or when it is longer than its receiver accepts (MaxPayloadLength; the
  // payload is then left out and its length is 0).
  Parser(int type, int kind, const google::protobuf::Message* message);
  virtual ~Parser();
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  bool isValid() const { return valid; }
  bool isComplete() const { return complete; }
  // Header bytes 2 and 3; -1 when fewer than 8 bytes were judged.
  int type() const { return frameType; }
  int kind() const { return frameKind; }
  uint32_t payloadLength() const { return length; }

  // The whole frame, header first; size() is kHeaderLength + payloadLength().
  const uint8_t* bytes() const { return data; }
  size_t size() const { return kHeaderLength + length; }
  const uint8_t* payload() const { return data + kHeaderLength; }

  // A new message of the class that goes with type and kind, parsed from the payload. Null
  // for SHUTDOWN and invalid types, for a frame that is not complete, for a payload that
  // does not parse (including one that lacks a required field), and for a request of more
  // than kMaxRequestFields fields. May throw std::bad_alloc (from the protobuf runtime).
  std::unique_ptr<google::protobuf::Message> decode() const;

 private:
  void judge(size_t count, bool expectResponses);

  std::unique_ptr<uint8_t[]> owned;  // null when the frame only views its bytes
  const uint8_t* data = nullptr;
  bool valid = false;
  bool complete = false;
  uint32_t length = 0;
  int frameType = -1;
  int frameKind = -1;
};

}  // namespace Message

#endif  // ZDV_LINK_MESSAGE_PARSER_H_
