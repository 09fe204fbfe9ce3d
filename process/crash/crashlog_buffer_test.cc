#include "process/crash/crashlog_buffer.h"

#include <memory>
#include <string>

#include "gtest/gtest.h"

namespace {

// A buffer whose memory runs out after grows growths.
class RefusingBuffer : public CrashlogBuffer {
 public:
  RefusingBuffer(uint64_t capacity, int grows) : CrashlogBuffer(capacity), grows(grows) {}

 protected:
  std::unique_ptr<char[]> allocate(uint64_t count) override {
    if (grows == 0) return nullptr;
    --grows;
    return CrashlogBuffer::allocate(count);
  }

 private:
  int grows;
};

TEST(CrashlogBufferTest, StartsEmptyWithTheGivenCapacity) {
  CrashlogBuffer buffer;
  EXPECT_EQ(buffer.length(), 0u);
  EXPECT_EQ(buffer.capacity(), 1024u);
  EXPECT_EQ(CrashlogBuffer(16).capacity(), 16u);
}

TEST(CrashlogBufferTest, KeepsEveryByteAndGrowsGeometrically) {
  CrashlogBuffer buffer;
  std::string expected;
  int grows = 0;
  uint64_t capacity = buffer.capacity();
  // Rows of a memory dump, including NULs, for about 10 MB.
  std::string row = "000010000440  40 41 42 43  44 45 46 47  48 49 4A 4B  4C 4D 4E 4F  @ABC";
  row.push_back('\0');
  row.push_back('\n');
  for (int i = 0; i < 150000; ++i) {
    buffer.append(row.data(), row.size());
    expected += row;
    if (buffer.capacity() != capacity) {
      EXPECT_GE(buffer.capacity(), 2 * capacity);
      capacity = buffer.capacity();
      ++grows;
    }
  }
  buffer.append("x", 0);
  buffer.append("!", 1);
  expected += "!";
  ASSERT_EQ(buffer.length(), expected.size());
  EXPECT_EQ(std::string(buffer.data(), buffer.length()), expected);
  EXPECT_LE(grows, 15);
}

TEST(CrashlogBufferTest, APieceLargerThanDoubleTheCapacityFits) {
  CrashlogBuffer buffer(4);
  std::string piece(100, 'q');
  buffer.append(piece.data(), piece.size());
  EXPECT_EQ(std::string(buffer.data(), buffer.length()), piece);
  EXPECT_GE(buffer.capacity(), 100u);
}

TEST(CrashlogBufferTest, MemoryRunningOutEndsTheTextWithTheCutMark) {
  const std::string cut(CrashlogBuffer::kCutMark);
  struct Case {
    uint64_t capacity;
    int grows;
    std::string expected;  // after appending "abcd" and then "efgh" twice
  };
  const Case cases[] = {
      {8, 0, "abcdefgh" + cut}, {4, 0, "abcd" + cut}, {2, 0, cut},
      {4, 1, "abcdefgh" + cut}, {0, 0, cut},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("capacity " + std::to_string(c.capacity) + ", grows " + std::to_string(c.grows));
    RefusingBuffer buffer(c.capacity, c.grows);
    buffer.append("abcd", 4);
    buffer.append("efgh", 4);
    buffer.append("efgh", 4);
    // Once cut, even a piece that would fit stays out: the mark ends the text.
    buffer.append("!", 1);
    EXPECT_EQ(std::string(buffer.data(), buffer.length()), c.expected);
  }
}

}  // namespace
