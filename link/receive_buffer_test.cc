/*
 * Feeds patterned frames to a ReceiveBuffer and checks the frames that come out, the capacities it
 * passes through and the refusal of a response.
 */
#include "link/receive_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/support/buffer_feed.h"

namespace {

using buffer_feed::Bytes;
using buffer_feed::Fed;
using buffer_feed::Feed;

Bytes Frame(uint32_t payloadLength) {
  return buffer_feed::PatternFrame(SCREENSHOT, REQUEST, payloadLength);
}

// Doubling while one frame does not fit, back to the first size once it is out, always a copy.
TEST(ReceiveBufferTest, GrowsByDoublingForOneFrame) {
  struct Case {
    uint32_t payloadLength;
    size_t readLimit;
    // Lists changes only: many small reads at one capacity give one entry.
    std::vector<size_t> capacities;
  };
  const size_t kAny = SIZE_MAX;
  // A frame is its payload plus 8 bytes: 4088 fills 4096 exactly and is taken before space() could
  // double, 4089 needs 8192, and 9992 needs 16384, then drops straight to 4096.
  const Case cases[] = {
      {100, kAny, {4096}},
      {4088, kAny, {4096}},
      {4089, kAny, {4096, 8192, 4096}},
      {9992, kAny, {4096, 8192, 16384, 4096}},
      {9992, 3, {4096, 8192, 16384, 4096}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "payload " << c.payloadLength << ", reads of " << c.readLimit);
    ReceiveBuffer buffer;
    const Bytes frame = Frame(c.payloadLength);
    const Fed fed = Feed(&buffer, frame, c.readLimit);
    EXPECT_FALSE(fed.badHeader);
    ASSERT_EQ(fed.frames.size(), 1u);
    EXPECT_EQ(fed.frames[0], frame);
    EXPECT_FALSE(fed.handedOver[0]);
    EXPECT_EQ(fed.capacities, c.capacities);
    EXPECT_EQ(buffer.fill(), 0u);
  }
}

TEST(ReceiveBufferTest, FramesBackToBackComeOutIntactAndInOrder) {
  buffer_feed::ExpectFramesBackToBack<ReceiveBuffer>(REQUEST);
}

// The frame is fed whole, so the refusal comes from its header, not from missing bytes.
TEST(ReceiveBufferTest, AResponseFailsTheHeaderTest) {
  ReceiveBuffer buffer;
  const Fed fed = Feed(&buffer, buffer_feed::PatternFrame(STATUS, RESPONSE_OK, 20), SIZE_MAX);
  EXPECT_TRUE(fed.badHeader);
  EXPECT_TRUE(fed.frames.empty());
}

}  // namespace
