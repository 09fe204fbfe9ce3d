/*
 * Digests a buffer in order, either on a worker that follows the writer's announcements or,
 * without a worker, in one go when the text is asked for. Both ways go through the same append
 * step, which also records a checkpoint at each spacing boundary. The lock guards only the
 * announced count; the MD5 state and position belong to the worker until it is joined.
 */
#include "capture/background_md5.h"

#include <algorithm>
#include <cstdio>

#include "log/shared_helpers.h"

namespace {

// The digest takes signed 32-bit counts; longer runs go in pieces.
constexpr uint64_t kPiece = uint64_t{1} << 30;

}  // namespace

void Md5Checkpoints::keepWithin(uint64_t bytes) {
  // Division rounds down, so a state that reaches past the limit is dropped: 40000 bytes keep at
  // most 2 states, covering 32768.
  states.resize(std::min<uint64_t>(states.size(), bytes / kSpacing));
}

BackgroundMd5::BackgroundMd5(const uint8_t* data, uint64_t size, Md5Checkpoints* checkpoints,
                             uint64_t unchangedBytes)
    : data(data), size(size), checkpoints(checkpoints) {
  if (checkpoints != nullptr) {
    // Stale states must go before the last one is taken, or the digest would resume from bytes
    // that have changed.
    checkpoints->keepWithin(std::min(unchangedBytes, size));
    checkpoints->reserveFor(size);
    if (checkpoints->coveredBytes() > 0) {
      context = checkpoints->last();
      digested = checkpoints->coveredBytes();
    }
  }
  // With everything covered by checkpoints a worker would have nothing to do, and finish only
  // closes the restored state.
  if (digested == size || UsableCores() < 2) return;
  hasWorker = pthread_create(&worker, nullptr, &BackgroundMd5::threadMain, this) == 0;
}

BackgroundMd5::~BackgroundMd5() {
  if (!hasWorker) return;
  // Only reached when finish was not: let the worker run to the end it is waiting for.
  advance(size);
  pthread_join(worker, nullptr);
}

void BackgroundMd5::advance(uint64_t bytes) {
  {
    std::lock_guard<std::mutex> guard(lock);
    // The count never falls and never exceeds size, so the worker cannot read past the buffer.
    ready = std::min(std::max(ready, bytes), size);
  }
  announced.notify_one();
}

std::string BackgroundMd5::finish() {
  if (hasWorker) {
    pthread_join(worker, nullptr);
    // Keeps the destructor from joining the same thread again.
    hasWorker = false;
  } else {
    append(size);
  }
  uint8_t digest[16];
  context.md5Finish(digest);
  return Md5DigestText(digest);
}

void* BackgroundMd5::threadMain(void* self) {
  static_cast<BackgroundMd5*>(self)->digestAnnounced();
  return nullptr;
}

void BackgroundMd5::digestAnnounced() {
  while (digested < size) {
    uint64_t end;
    {
      std::unique_lock<std::mutex> guard(lock);
      // The condition is tested before waiting, so an announcement made while the worker was
      // digesting is not missed.
      announced.wait(guard, [this] { return ready > digested; });
      // Copied so that the digesting below runs without the lock and does not hold up the writer.
      end = ready;
    }
    append(end);
  }
}

void BackgroundMd5::append(uint64_t end) {
  while (digested < end) {
    // With 32768 bytes covered and an end of 40000, this takes 7232 bytes and records nothing. The
    // next call is cut at 49152, takes at most 9152, and adds a state on reaching it.
    uint64_t length = std::min(kPiece, end - digested);
    if (checkpoints != nullptr) {
      // Up to the next checkpoint, where the state is recorded.
      const uint64_t next = checkpoints->coveredBytes() + Md5Checkpoints::kSpacing;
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

std::string Md5DigestText(const uint8_t digest[16]) {
  char text[35] = "0x";
  // Each call writes two digits and a terminator that the next one overwrites: 2 + 32 + 1 fill the
  // 35 bytes.
  for (int i = 0; i < 16; ++i) std::snprintf(text + 2 + 2 * i, 3, "%02x", digest[i]);
  return std::string(text, 34);
}

std::string Md5DigestTextOf(const uint8_t* data, uint64_t count) {
  Md5Context context;
  for (uint64_t offset = 0; offset < count; offset += kPiece) {
    context.md5Append(data + offset, static_cast<int32_t>(std::min(kPiece, count - offset)));
  }
  uint8_t digest[16];
  context.md5Finish(digest);
  return Md5DigestText(digest);
}
