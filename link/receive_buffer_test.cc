#include "link/receive_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "tests/support/frame_bytes.h"

namespace {

using Growth = ReceiveBuffer::Growth;

struct Fed {
  std::vector<Bytes> frames;
  // Per frame: whether it went out in the storage that the reads filled, that is uncopied.
  std::vector<bool> handedOver;
  // Every capacity the buffer had, in order, each once.
  std::vector<size_t> capacities;
  bool badHeader = false;
};

bool Within(const uint8_t* at, const Message::Parser& frame) {
  const auto address = reinterpret_cast<uintptr_t>(at);
  const auto start = reinterpret_cast<uintptr_t>(frame.bytes());
  return address >= start && address < start + frame.size();
}

// Plays the socket: feeds stream into the buffer in reads of at most readLimit bytes (and at
// most the room offered), taking every frame as soon as it is whole.
Fed Feed(ReceiveBuffer* buffer, const Bytes& stream, size_t readLimit) {
  Fed fed;
  fed.capacities.push_back(buffer->capacity());
  const uint8_t* lastRead = nullptr;
  size_t offset = 0;
  for (;;) {
    std::unique_ptr<Message::Parser> frame;
    const ReceiveBuffer::Outcome outcome = buffer->take(&frame);
    if (outcome == ReceiveBuffer::kBadHeader) {
      fed.badHeader = true;
      break;
    }
    if (outcome == ReceiveBuffer::kFrame) {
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

// Payload bytes that differ from position to position, so that a shifted copy shows.
Bytes Frame(uint32_t payloadLength) {
  Bytes frame = RawFrame(SCREENSHOT, RESPONSE_OK, payloadLength);
  for (size_t i = Message::kHeaderLength; i < frame.size(); ++i) {
    frame[i] = static_cast<uint8_t>(i * 131 + i / 251);
  }
  return frame;
}

Bytes Join(const std::vector<Bytes>& parts) {
  Bytes joined;
  for (const Bytes& part : parts) joined.insert(joined.end(), part.begin(), part.end());
  return joined;
}

TEST(ReceiveBufferTest, EachGrowthRuleForOneFrame) {
  struct Case {
    Growth growth;
    uint32_t payloadLength;
    size_t readLimit;
    std::vector<size_t> capacities;
    bool handedOver;
  };
  const size_t kAny = SIZE_MAX;
  const Case cases[] = {
      // The launcher's rule, as specified: doubling, never shrinking, always a copy.
      {Growth::kDoubling, 100, kAny, {4096}, false},
      {Growth::kDoubling, 4088, kAny, {4096}, false},
      {Growth::kDoubling, 4089, kAny, {4096, 8192}, false},
      {Growth::kDoubling, 9992, kAny, {4096, 8192, 16384}, false},
      // The driver's rule: one step to the frame's size, the grown buffer goes out as the frame.
      {Growth::kToFrame, 0, kAny, {4096}, false},
      {Growth::kToFrame, 4088, kAny, {4096}, false},
      {Growth::kToFrame, 4089, kAny, {4096, 4097, 4096}, true},
      {Growth::kToFrame, 9992, kAny, {4096, 10000, 4096}, true},
      {Growth::kToFrame, 3 << 20, 65536, {4096, (3 << 20) + 8, 4096}, true},
      // A header in pieces is waited for before the frame's size is known.
      {Growth::kToFrame, 9992, 3, {4096, 10000, 4096}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << (c.growth == Growth::kToFrame ? "to frame" : "doubling") << ", payload "
                 << c.payloadLength << ", reads of " << c.readLimit);
    ReceiveBuffer buffer(true, c.growth);
    const Bytes frame = Frame(c.payloadLength);
    const Fed fed = Feed(&buffer, frame, c.readLimit);
    EXPECT_FALSE(fed.badHeader);
    ASSERT_EQ(fed.frames.size(), 1u);
    EXPECT_EQ(fed.frames[0], frame);
    EXPECT_EQ(fed.handedOver[0], c.handedOver);
    EXPECT_EQ(fed.capacities, c.capacities);
    EXPECT_EQ(buffer.fill(), 0u);
  }
}

TEST(ReceiveBufferTest, FramesBackToBackComeOutIntactAndInOrder) {
  const Bytes small = Frame(40);
  const Bytes empty = Frame(0);
  const Bytes large = Frame(20000);
  const Bytes larger = Frame(70000);
  const std::vector<std::vector<Bytes>> streams = {
      {small, large}, {large, small}, {large, larger, empty}, {small, empty, larger, large}};
  for (Growth growth : {Growth::kDoubling, Growth::kToFrame}) {
    for (const std::vector<Bytes>& frames : streams) {
      for (size_t readLimit : {size_t{7}, size_t{5000}, SIZE_MAX}) {
        SCOPED_TRACE(testing::Message() << (growth == Growth::kToFrame ? "to frame" : "doubling")
                                        << ", " << frames.size() << " frames starting with "
                                        << frames[0].size() << " bytes, reads of " << readLimit);
        ReceiveBuffer buffer(true, growth);
        const Fed fed = Feed(&buffer, Join(frames), readLimit);
        EXPECT_FALSE(fed.badHeader);
        EXPECT_EQ(fed.frames, frames);
        EXPECT_EQ(buffer.fill(), 0u);
      }
    }
  }
}

TEST(ReceiveBufferTest, ToFrameNeverGrowsForABadHeader) {
  Bytes tooLong = RawFrame(SCREENSHOT, RESPONSE_OK, 0);
  const uint32_t length = Message::MaxPayloadLength(RESPONSE_OK) + 1;
  for (int i = 0; i < 4; ++i) tooLong[4 + i] = static_cast<uint8_t>(length >> (24 - 8 * i));
  Bytes request = Frame(9992);
  request[3] = REQUEST;  // a request arriving at the side that expects responses
  for (const Bytes& stream : {tooLong, request}) {
    SCOPED_TRACE(stream.size() == 8 ? "a length above the limit" : "a request");
    ReceiveBuffer buffer(true, Growth::kToFrame);
    const Fed fed = Feed(&buffer, stream, SIZE_MAX);
    EXPECT_TRUE(fed.badHeader);
    EXPECT_TRUE(fed.frames.empty());
    EXPECT_EQ(fed.capacities, std::vector<size_t>{4096});
  }
}

}  // namespace
