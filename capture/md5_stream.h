#ifndef ZDV_CAPTURE_MD5_STREAM_H_
#define ZDV_CAPTURE_MD5_STREAM_H_

#include <cstdint>
#include <string>

#include "capture/md5_checkpoints.h"
#include "capture/md5_context.h"

// The digest text of a buffer that is being written front to back, taken on the writer's
// thread as the bytes become final, while they are fresh in cache. Not thread-safe; the
// announced bytes must not change, nor the checkpoints be touched, until finish returns or
// the stream ends.
class Md5Stream {
 public:
  // Digests data[0, size). checkpoints (kept by the caller, may be null) hold states of an
  // earlier digest of the same buffer, of which the first unchangedBytes bytes are still the
  // same: the digest resumes from there, and the checkpoints are brought up to date with this
  // buffer's.
  Md5Stream(const uint8_t* data, uint64_t size, Md5Checkpoints* checkpoints,
            uint64_t unchangedBytes);
  virtual ~Md5Stream() = default;
  Md5Stream(const Md5Stream&) = delete;
  Md5Stream& operator=(const Md5Stream&) = delete;

  // Bytes [0, ready) are final: digests those not digested yet. Announcing less than before
  // does nothing.
  void advance(uint64_t ready);
  // "0x" and 32 lowercase hexadecimal digits: the MD5 of all size bytes, after digesting
  // what is left of them. Call it once.
  std::string finish();

 private:
  const uint8_t* data;
  const uint64_t size;
  Md5Checkpoints* checkpoints;  // null when not kept
  Md5Context context;
  uint64_t digested = 0;
};

#endif  // ZDV_CAPTURE_MD5_STREAM_H_
