/*
 * Checks when the driver's receive buffer grows, when it gives its storage away and which headers
 * it refuses. The shared feed helper pushes a byte stream through the buffer in reads of limited
 * size and reports the frames, the capacities seen and whether a bad header stopped it; the tests
 * compare that report with what they expect.
 */
#include "driver/response_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/support/buffer_feed.h"

namespace {

using buffer_feed::Bytes;
using buffer_feed::Fed;
using buffer_feed::Feed;

Bytes Frame(uint32_t payloadLength) {
  return buffer_feed::PatternFrame(SCREENSHOT, RESPONSE_OK, payloadLength);
}

// One step to the frame's size, and the grown buffer goes out as the frame.
TEST(ResponseBufferTest, GrowsToTheFrameAndHandsItOver) {
  struct Case {
    uint32_t payloadLength;
    size_t readLimit;
    std::vector<size_t> capacities;
    bool handedOver;
  };
  const size_t kAny = SIZE_MAX;
  // The 8-byte header counts towards capacity: a payload of 4088 makes exactly 4096 and is copied
  // out, while 4089 makes 4097, so the buffer grows by one byte and is handed over.
  const Case cases[] = {
      {0, kAny, {4096}, false},
      {4088, kAny, {4096}, false},
      {4089, kAny, {4096, 4097, 4096}, true},
      {9992, kAny, {4096, 10000, 4096}, true},
      {3 << 20, 65536, {4096, (3 << 20) + 8, 4096}, true},
      // A header in pieces is waited for before the frame's size is known.
      {9992, 3, {4096, 10000, 4096}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "payload " << c.payloadLength << ", reads of " << c.readLimit);
    ResponseBuffer buffer;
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

TEST(ResponseBufferTest, FramesBackToBackComeOutIntactAndInOrder) {
  buffer_feed::ExpectFramesBackToBack<ResponseBuffer>(RESPONSE_OK);
}

TEST(ResponseBufferTest, NeverGrowsForABadHeader) {
  Bytes tooLong = Frame(0);
  const uint32_t length = Message::MaxPayloadLength(RESPONSE_OK) + 1;
  // Writes the length into header bytes 4 to 7, highest byte first, with shifts of 24, 16, 8 and
  // 0.
  for (int i = 0; i < 4; ++i) tooLong[4 + i] = static_cast<uint8_t>(length >> (24 - 8 * i));
  const Bytes request = buffer_feed::PatternFrame(SCREENSHOT, REQUEST, 9992);
  // The first stream is a bare header, so its length alone must cause the refusal. The second is a
  // full frame of 10000 bytes that would make the buffer grow if its kind were accepted.
  for (const Bytes& stream : {tooLong, request}) {
    SCOPED_TRACE(stream.size() == 8 ? "a length above the limit" : "a request");
    ResponseBuffer buffer;
    const Fed fed = Feed(&buffer, stream, SIZE_MAX);
    EXPECT_TRUE(fed.badHeader);
    EXPECT_TRUE(fed.frames.empty());
    EXPECT_EQ(fed.capacities, std::vector<size_t>{4096});
  }
}

}  // namespace
