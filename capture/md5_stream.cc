/*
 * Feeds a buffer to one MD5 context from front to back, resuming from a kept checkpoint where
 * there is one and recording new ones on the way. digested marks how far the context has got;
 * advance moves it up, and finish takes it to the end before closing the digest.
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
  // Trimming comes before last() is read, so that the state resumed from covers no changed byte.
  checkpoints->keepWithin(std::min(unchangedBytes, size));
  checkpoints->reserveFor(size);
  if (checkpoints->coveredBytes() > 0) {
    context = checkpoints->last();
    digested = checkpoints->coveredBytes();
  }
}

void Md5Stream::advance(uint64_t ready) {
  const uint64_t end = std::min(ready, size);
  while (digested < end) {
    uint64_t length = std::min(kPiece, end - digested);
    if (checkpoints != nullptr) {
      // Up to the next checkpoint, where the state is recorded.
      const uint64_t next = checkpoints->coveredBytes() + Md5Checkpoints::kSpacing;
      // Stopping exactly at next is what lets the equality test below succeed; a longer piece
      // would step over the boundary.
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

std::string Md5Stream::finish() {
  advance(size);
  uint8_t digest[16];
  context.md5Finish(digest);
  return Md5DigestText(digest);
}
