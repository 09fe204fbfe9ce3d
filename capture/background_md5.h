#ifndef ZDV_CAPTURE_BACKGROUND_MD5_H_
#define ZDV_CAPTURE_BACKGROUND_MD5_H_

#include <pthread.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "capture/md5_context.h"

// The MD5 states of a buffer's digest at every kSpacing bytes. MD5 takes its input strictly in
// order, so a buffer whose first n bytes did not change since its digest was taken can resume
// from the last state within those n bytes instead of digesting them again: a screen that
// changed only below its top rows costs only the rows from there on.
class Md5Checkpoints {
 public:
  static constexpr uint64_t kSpacing = 16 * 1024;

  // The number of leading bytes the states cover.
  uint64_t coveredBytes() const { return states.size() * kSpacing; }
  // Keeps the states that lie within the first bytes bytes.
  void keepWithin(uint64_t bytes);
  // The state after coveredBytes() bytes. REQUIRES: coveredBytes() > 0.
  const Md5Context& last() const { return states.back(); }
  // Records the state after coveredBytes() + kSpacing bytes.
  void add(const Md5Context& state) { states.push_back(state); }
  void reserveFor(uint64_t bytes) { states.reserve(bytes / kSpacing); }

 private:
  std::vector<Md5Context> states;
};

// The digest text of a buffer that is being written front to back, taken on a thread of its
// own as the writer announces how much is final, so that writing and digesting overlap: a
// screen's conversion costs a fifth of its MD5, which is the longest single step of a grab.
// With a single usable core, or when no thread can be started, the digest is taken in finish
// instead; the text is the same either way.
//
// Thread safety: advance and finish are called from the writer's thread only. The buffer's
// announced bytes must not change, nor the checkpoints be touched, until finish returns.
class BackgroundMd5 {
 public:
  // Digests data[0, size). checkpoints (kept by the caller, may be null) hold states of an
  // earlier digest of the same buffer, of which the first unchangedBytes bytes are still the
  // same: the digest resumes from there, and the checkpoints are brought up to date with
  // this buffer's.
  BackgroundMd5(const uint8_t* data, uint64_t size, Md5Checkpoints* checkpoints = nullptr,
                uint64_t unchangedBytes = 0);
  virtual ~BackgroundMd5();
  BackgroundMd5(const BackgroundMd5&) = delete;
  BackgroundMd5& operator=(const BackgroundMd5&) = delete;

  // Bytes [0, ready) are final. Later calls never announce less.
  void advance(uint64_t ready);
  // "0x" and 32 lowercase hexadecimal digits: the MD5 of all size bytes.
  // REQUIRES: advance(size) was called; finish is called once.
  std::string finish();

 private:
  static void* threadMain(void* self);
  void digestAnnounced();
  void append(uint64_t end);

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

// "0x" followed by the 16 digest bytes as lowercase hexadecimal.
std::string Md5DigestText(const uint8_t digest[16]);

// The digest text of count bytes, taken here and now.
std::string Md5DigestTextOf(const uint8_t* data, uint64_t count);

#endif  // ZDV_CAPTURE_BACKGROUND_MD5_H_
