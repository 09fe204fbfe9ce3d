#ifndef ZDV_LINK_TLS_TRANSPORT_H_
#define ZDV_LINK_TLS_TRANSPORT_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

// The connection under a TLS session, as the session sees it: its records go out and come in
// through here. The launcher's TLS module reaches the program's connection through this
// interface alone, so that the socket code exists once per process. Not thread safe.
class TlsTransport {
 public:
  virtual ~TlsTransport() = default;

  // From now on, the writes and reads together wait for the connection at most timeoutMs more
  // (below 0: as long as the connection's own limits let them); one that would wait past that
  // fails, and timedOut() tells so until the next limit is set.
  virtual void limitWaits(int64_t timeoutMs) = 0;
  virtual bool timedOut() const = 0;

  // Writes all length bytes; false when they could not all be written.
  virtual bool write(const uint8_t* bytes, size_t length) = 0;
  // One read of at most capacity bytes: the count read, 0 when the peer has closed, -1 on an
  // error.
  virtual ssize_t read(uint8_t* buffer, size_t capacity) = 0;
};

#endif  // ZDV_LINK_TLS_TRANSPORT_H_
