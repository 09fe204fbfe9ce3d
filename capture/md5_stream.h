#ifndef ZDV_CAPTURE_MD5_STREAM_H_
#define ZDV_CAPTURE_MD5_STREAM_H_

#include <pthread.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "capture/md5_checkpoints.h"
#include "capture/md5_context.h"

// The digest text of a buffer that is being written front to back. With a worker started, the
// announced bytes are digested on that thread while the writer goes on, so that writing and
// digesting overlap; without one, finish digests them all. The text is the same either way.
//
// Thread safety: every method is called from the writer's thread. The announced bytes must not
// change, nor the checkpoints be touched, until finish returns or the stream ends.
class Md5Stream {
 public:
  // Digests data[0, size). checkpoints (kept by the caller, may be null) hold states of an
  // earlier digest of the same buffer, of which the first unchangedBytes bytes are still the
  // same: the digest resumes from there, and the checkpoints are brought up to date with this
  // buffer's. Starts no thread.
  Md5Stream(const uint8_t* data, uint64_t size, Md5Checkpoints* checkpoints,
            uint64_t unchangedBytes);
  // Joins the worker, after announcing the whole buffer if the writer did not.
  virtual ~Md5Stream();
  Md5Stream(const Md5Stream&) = delete;
  Md5Stream& operator=(const Md5Stream&) = delete;

  // Starts the worker, unless nothing is left to digest. False when no thread could be
  // started; finish then digests on the calling thread.
  bool startWorker();
  // Bytes [0, ready) are final. Later calls never announce less.
  void advance(uint64_t ready);
  // "0x" and 32 lowercase hexadecimal digits: the MD5 of all size bytes. Waits for the
  // worker. REQUIRES: advance(size) was called; finish is called once.
  std::string finish();

 private:
  static void* threadMain(void* self);
  void digestAnnounced();
  void append(uint64_t end);
  void joinWorker();

  const uint8_t* data;
  const uint64_t size;
  Md5Checkpoints* checkpoints;  // null when not kept
  Md5Context context;           // the worker's until it is joined
  uint64_t digested = 0;        // the worker's until it is joined

  std::mutex lock;
  std::condition_variable announced;
  uint64_t ready = 0;  // guarded by lock

  pthread_t worker{};
  bool hasWorker = false;
};

#endif  // ZDV_CAPTURE_MD5_STREAM_H_
