#include "link/frame_stream.h"

#include <google/protobuf/io/coded_stream.h>

#include "link/message_parser.h"

namespace {

// Corks a socket for the life of one frame (Socket::cork): its header, small fields and long
// fields go out as several writes, and the last short segment of one must not go out alone
// while the next write follows.
class ScopedCork {
 public:
  explicit ScopedCork(Socket* socket) : socket(socket) { socket->cork(true); }
  ~ScopedCork() { socket->cork(false); }
  ScopedCork(const ScopedCork&) = delete;
  ScopedCork& operator=(const ScopedCork&) = delete;

 private:
  Socket* socket;
};

}  // namespace

FrameStream::FrameStream(Socket* socket, uint8_t* chunk, size_t chunkSize)
    : socket(socket), chunk(chunk), chunkSize(chunkSize) {}

bool FrameStream::send(int type, int kind, const google::protobuf::Message* message) {
  const size_t length = message == nullptr ? 0 : message->ByteSizeLong();
  if (length > Message::MaxPayloadLength(kind & 0xFF)) return false;
  const ScopedCork gathered(socket);
  Message::WriteHeader(type, kind, static_cast<uint32_t>(length), chunk);
  used = Message::kHeaderLength;
  // The partial forms, as Message::Parser builds it: a response that lacks a required field
  // is still sent (the peer's parse rejects it).
  if (length <= chunkSize - used) {
    // Most frames fit: serialized in place and sent with one write.
    if (length != 0 && !message->SerializePartialToArray(chunk + used, static_cast<int>(length))) {
      return false;
    }
    used += length;
  } else {
    // The coded stream hands back its unused room when it goes, before the last flush.
    google::protobuf::io::CodedOutputStream coded(this);
    coded.EnableAliasing(true);
    if (!message->SerializePartialToCodedStream(&coded)) return false;
  }
  return flush() && !failed;
}

bool FrameStream::Next(void** data, int* size) {
  if (used == chunkSize && !flush()) return false;
  *data = chunk + used;
  *size = static_cast<int>(chunkSize - used);
  used = chunkSize;
  return true;
}

void FrameStream::BackUp(int count) { used -= static_cast<size_t>(count); }

bool FrameStream::WriteAliasedRaw(const void* data, int size) {
  if (!flush()) return false;
  if (!socket->send(static_cast<const uint8_t*>(data), static_cast<size_t>(size))) {
    failed = true;
    return false;
  }
  total += size;
  return true;
}

bool FrameStream::flush() {
  if (failed) return false;
  if (used != 0 && !socket->send(chunk, used)) failed = true;
  total += static_cast<int64_t>(used);
  used = 0;
  return !failed;
}
