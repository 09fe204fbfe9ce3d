#ifndef ZDV_LINK_FRAME_STREAM_H_
#define ZDV_LINK_FRAME_STREAM_H_

#include <google/protobuf/io/zero_copy_stream.h>
#include <google/protobuf/message.h>

#include <cstddef>
#include <cstdint>

#include "link/socket.h"

// Writes one frame to a socket as it is serialized, through a bounded buffer, so that a
// response as large as a screen is never copied whole into a frame of its own: small fields
// gather in the buffer, and long bytes fields (a PNG, a crash log) go from the message
// straight to the socket. The socket is corked while a frame goes out, so that its writes
// leave as full segments and its end at once. Not thread safe.
class FrameStream : public google::protobuf::io::ZeroCopyOutputStream {
 public:
  // Writes to socket through chunk, chunkSize bytes; both must outlive the stream.
  // REQUIRES: chunkSize > Message::kHeaderLength.
  FrameStream(Socket* socket, uint8_t* chunk, size_t chunkSize);
  FrameStream(const FrameStream&) = delete;
  FrameStream& operator=(const FrameStream&) = delete;

  // Sends the frame of type and kind (their low 8 bits) that carries message, which may be
  // null for an empty payload: the same bytes as the frame Message::Parser builds. Writes
  // nothing, and is false, when the payload is longer than its receiver accepts; false also
  // when a write fails (bytes already written stay written).
  bool send(int type, int kind, const google::protobuf::Message* message);

  bool Next(void** data, int* size) override;
  void BackUp(int count) override;
  int64_t ByteCount() const override { return total + static_cast<int64_t>(used); }
  bool AllowsAliasing() const override { return true; }
  bool WriteAliasedRaw(const void* data, int size) override;

 private:
  // Sends what the chunk holds and empties it.
  bool flush();

  Socket* socket;
  uint8_t* chunk;
  size_t chunkSize;
  size_t used = 0;    // bytes of the chunk handed out and not backed up
  int64_t total = 0;  // bytes sent before the chunk's
  bool failed = false;
};

#endif  // ZDV_LINK_FRAME_STREAM_H_
