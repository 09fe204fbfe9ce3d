/*
 * Replays a borrowed byte stream through read() from a moving position and returns 0 once it is
 * spent, which a reader takes as the peer's close; send() records its bytes and succeeds.
 */
#include "fuzz/scripted_socket.h"

#include <algorithm>
#include <cstring>

ScriptedSocket::ScriptedSocket(const uint8_t* stream, size_t length, uint8_t chunkSeed)
    : stream(stream), length(length), chunkSeed(chunkSeed) {}

bool ScriptedSocket::connect(const std::string&, uint16_t) { return false; }

bool ScriptedSocket::send(const uint8_t* bytes, size_t count) {
  sends.emplace_back(bytes, bytes + count);
  return true;
}

ssize_t ScriptedSocket::read(uint8_t* buffer, size_t capacity) {
  size_t chunk = length - position;
  if (chunkSeed != 0) {
    // Spread over 1..4099 so that headers split anywhere and reads straddle the buffer's
    // 4096-byte steps.
    const size_t step = (static_cast<size_t>(chunkSeed) * 2654435761u * ++reads) >> 7;
    // The added 1 keeps a step of 0 from looking like the end of the stream.
    chunk = std::min(chunk, 1 + step % 4099);
  }
  chunk = std::min(chunk, capacity);
  std::memcpy(buffer, stream + position, chunk);
  position += chunk;
  return static_cast<ssize_t>(chunk);
}
