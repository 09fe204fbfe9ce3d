/*
 * Computes the MD5 of a buffer that may still be filling. advance raises the ready mark under the
 * lock and wakes the worker, which hashes up to that mark through append; with no worker, finish
 * runs the same append itself. context and digested need no lock because one thread uses them at a
 * time, handed over by pthread_create and pthread_join.
 */
#include "capture/md5_stream.h"

#include <algorithm>

namespace {

// md5Append takes signed 32-bit counts; longer runs go in pieces.
constexpr uint64_t kPiece = uint64_t{1} << 30;

}  // namespace

Md5Stream::Md5Stream(const uint8_t* data, uint64_t size, Md5Checkpoints* checkpoints,
                     uint64_t unchangedBytes)
    : data(data), size(size), checkpoints(checkpoints) {
  if (checkpoints == nullptr) return;
  checkpoints->keepWithin(std::min(unchangedBytes, size));
  checkpoints->reserveFor(size);
  if (checkpoints->coveredBytes() > 0) {
    context = checkpoints->last();
    digested = checkpoints->coveredBytes();
  }
}

Md5Stream::~Md5Stream() {
  if (!hasWorker) return;
  // Without this the worker could wait forever for bytes never announced, and the join would hang.
  advance(size);
  joinWorker();
}

bool Md5Stream::startWorker() {
  if (hasWorker || digested == size) return hasWorker;
  hasWorker = pthread_create(&worker, nullptr, &Md5Stream::threadMain, this) == 0;
  return hasWorker;
}

void Md5Stream::advance(uint64_t bytes) {
  {
    std::lock_guard<std::mutex> guard(lock);
    ready = std::min(std::max(ready, bytes), size);
  }
  announced.notify_one();
}

std::string Md5Stream::finish() {
  if (hasWorker) {
    joinWorker();
  } else {
    append(size);
  }
  uint8_t digest[16];
  context.md5Finish(digest);
  return Md5DigestText(digest);
}

void Md5Stream::joinWorker() {
  pthread_join(worker, nullptr);
  hasWorker = false;
}

void* Md5Stream::threadMain(void* self) {
  static_cast<Md5Stream*>(self)->digestAnnounced();
  return nullptr;
}

void Md5Stream::digestAnnounced() {
  while (digested < size) {
    uint64_t end;
    {
      std::unique_lock<std::mutex> guard(lock);
      // The predicate also catches an advance made before the wait began, whose notify reached
      // nobody.
      announced.wait(guard, [this] { return ready > digested; });
      end = ready;
    }
    append(end);
  }
}

void Md5Stream::append(uint64_t end) {
  while (digested < end) {
    uint64_t length = std::min(kPiece, end - digested);
    if (checkpoints != nullptr) {
      // Up to the next checkpoint, where the state is recorded.
      const uint64_t next = checkpoints->coveredBytes() + Md5Checkpoints::kSpacing;
      // digested starts at coveredBytes(), so pieces stop exactly on the boundary that the
      // equality test below looks for.
      length = std::min(length, next - digested);
    }
    context.md5Append(data + digested, static_cast<int32_t>(length));
    digested += length;
    if (checkpoints != nullptr &&
        digested == checkpoints->coveredBytes() + Md5Checkpoints::kSpacing) {
      checkpoints->add(context);
    }
  }
}
