#ifndef ZDV_TESTS_SUPPORT_BUFFER_FEED_H_
#define ZDV_TESTS_SUPPORT_BUFFER_FEED_H_

// Plays the socket for the receive buffer of either end of the link (the launcher's
// ReceiveBuffer, the driver's ResponseBuffer), so that both are fed through the same reads.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "link/message_parser.h"
#include "tests/support/frame_bytes.h"

namespace buffer_feed {

using ::Bytes;

struct Fed {
  std::vector<Bytes> frames;
  // Per frame: whether it went out in the storage that the reads filled, that is uncopied.
  std::vector<bool> handedOver;
  // Every capacity the buffer had, in order, each once.
  std::vector<size_t> capacities;
  bool badHeader = false;
};

inline bool Within(const uint8_t* at, const Message::Parser& frame) {
  const auto address = reinterpret_cast<uintptr_t>(at);
  const auto start = reinterpret_cast<uintptr_t>(frame.bytes());
  return address >= start && address < start + frame.size();
}

// Feeds stream into buffer in reads of at most readLimit bytes (and at most the room offered),
// taking every frame as soon as it is whole.
template <typename Buffer>
Fed Feed(Buffer* buffer, const Bytes& stream, size_t readLimit) {
  Fed fed;
  fed.capacities.push_back(buffer->capacity());
  const uint8_t* lastRead = nullptr;
  size_t offset = 0;
  for (;;) {
    std::unique_ptr<Message::Parser> frame;
    const typename Buffer::Outcome outcome = buffer->take(&frame);
    if (outcome == Buffer::Outcome::kBadHeader) {
      fed.badHeader = true;
      break;
    }
    if (outcome == Buffer::Outcome::kFrame) {
      fed.frames.emplace_back(frame->bytes(), frame->bytes() + frame->size());
      fed.handedOver.push_back(lastRead != nullptr && Within(lastRead, *frame));
    } else {
      if (offset == stream.size()) break;
      size_t room = 0;
      uint8_t* space = buffer->space(&room);
      if (buffer->capacity() != fed.capacities.back()) {
        fed.capacities.push_back(buffer->capacity());
      }
      const size_t count = std::min({room, readLimit, stream.size() - offset});
      std::memcpy(space, stream.data() + offset, count);
      lastRead = space;
      buffer->added(count);
      offset += count;
    }
    if (buffer->capacity() != fed.capacities.back()) fed.capacities.push_back(buffer->capacity());
  }
  return fed;
}

// A frame of type and kind whose payload bytes differ from position to position, so that a
// shifted copy shows.
inline Bytes PatternFrame(uint8_t type, uint8_t kind, uint32_t payloadLength) {
  Bytes frame = RawFrame(type, kind, payloadLength);
  for (size_t i = Message::kHeaderLength; i < frame.size(); ++i) {
    frame[i] = static_cast<uint8_t>(i * 131 + i / 251);
  }
  return frame;
}

inline Bytes Join(const std::vector<Bytes>& parts) {
  Bytes joined;
  for (const Bytes& part : parts) joined.insert(joined.end(), part.begin(), part.end());
  return joined;
}

// Frames of kind, small, empty and larger than the buffer, back to back in reads of several
// sizes: each must come out intact and in order, leaving nothing behind.
template <typename Buffer>
void ExpectFramesBackToBack(uint8_t kind) {
  const Bytes small = PatternFrame(SCREENSHOT, kind, 40);
  const Bytes empty = PatternFrame(SCREENSHOT, kind, 0);
  const Bytes large = PatternFrame(SCREENSHOT, kind, 20000);
  const Bytes larger = PatternFrame(SCREENSHOT, kind, 70000);
  const std::vector<std::vector<Bytes>> streams = {
      {small, large}, {large, small}, {large, larger, empty}, {small, empty, larger, large}};
  for (const std::vector<Bytes>& frames : streams) {
    for (size_t readLimit : {size_t{7}, size_t{5000}, SIZE_MAX}) {
      SCOPED_TRACE(testing::Message() << frames.size() << " frames starting with "
                                      << frames[0].size() << " bytes, reads of " << readLimit);
      Buffer buffer;
      const Fed fed = Feed(&buffer, Join(frames), readLimit);
      EXPECT_FALSE(fed.badHeader);
      EXPECT_EQ(fed.frames, frames);
      EXPECT_EQ(buffer.fill(), 0u);
    }
  }
}

}  // namespace buffer_feed

#endif  // ZDV_TESTS_SUPPORT_BUFFER_FEED_H_
