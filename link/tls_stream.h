#ifndef ZDV_LINK_TLS_STREAM_H_
#define ZDV_LINK_TLS_STREAM_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

// The plain bytes of a TLS session that stands, over its TlsTransport. Blocking; nothing is
// logged. Not thread safe.
class TlsStream {
 public:
  virtual ~TlsStream() = default;

  // Writes all length bytes as records; false when the session fails (it stays failed).
  virtual bool send(const uint8_t* bytes, size_t length) = 0;
  // One read of at most capacity plain bytes: the count, 0 when the peer ended the session,
  // -1 on an error (the session stays failed).
  virtual ssize_t read(uint8_t* buffer, size_t capacity) = 0;
  // Whether the session still stands: it was not ended and no call on it failed.
  virtual bool isSound() const = 0;
  // The peer has gone (the connection underneath ended): the session ends without a close
  // notice, which nobody would read.
  virtual void abandon() = 0;
  // Ends a sound session with a close notice, waiting at most briefly to write it; the
  // transport stays open.
  virtual void close() = 0;
};

#endif  // ZDV_LINK_TLS_STREAM_H_
