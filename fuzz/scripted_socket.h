#ifndef ZDV_FUZZ_SCRIPTED_SOCKET_H_
#define ZDV_FUZZ_SCRIPTED_SOCKET_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "link/socket.h"

// A Socket whose reads deliver a fixed byte stream in chunks chosen by a seed, then report
// the peer's close; what is sent is kept. Lets the receive path see every way a stream can be
// split without a real peer. It holds a real, unconnected descriptor only so that its owner
// counts it as open. Not thread safe.
class ScriptedSocket : public Socket {
 public:
  // Borrows stream, which must outlive the socket. A chunkSeed of 0 delivers as much as the
  // reader asks for; any other value gives reads of 1 to 4099 bytes in a fixed sequence.
  ScriptedSocket(const uint8_t* stream, size_t length, uint8_t chunkSeed);

  bool connect(const std::string& host, uint16_t port) override;
  bool send(const uint8_t* bytes, size_t length) override;
  ssize_t read(uint8_t* buffer, size_t capacity) override;

  // Every send as its own byte string, in order.
  const std::vector<std::vector<uint8_t>>& sent() const { return sends; }

 private:
  const uint8_t* stream;
  size_t length;
  size_t position = 0;
  uint8_t chunkSeed;
  size_t reads = 0;
  std::vector<std::vector<uint8_t>> sends;
};

#endif  // ZDV_FUZZ_SCRIPTED_SOCKET_H_
