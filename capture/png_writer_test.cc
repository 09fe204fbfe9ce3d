/*
 * Checks the one-shot PNG encoding against two references: the bytes a PngStream gives for the
 * same image, and the pixels a decoder reads back. Generated images go through PngWriter directly
 * and through RgbImage::toPng, which must give the same file. The remaining tests cover a writer's
 * reuse after its bytes are released, and the refusal of images without pixels.
 */
#include "capture/png_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "capture/png_stream.h"
#include "capture/rgb_image.h"
#include "log/logger.h"
#include "tests/support/png_decode.h"

namespace {

// The seed depends only on the size, so each run builds the same pixels.
std::unique_ptr<RgbImage> MakeImage(uint64_t width, uint64_t height) {
  const uint64_t count = width * height * 3;
  std::unique_ptr<uint8_t[]> pixels(new uint8_t[count]);
  std::mt19937 random(static_cast<uint32_t>(width * 7919 + height));
  for (uint64_t i = 0; i < count; ++i) {
    // A ramp along the row, steeper per channel, plus noise of 0 to 3, wrapping at 256: at width
    // 257, i = 5 is pixel 1, channel 2, giving 1 * 3 + noise, so 3 to 6.
    pixels[i] = static_cast<uint8_t>((i / 3 % width) * (i % 3 + 1) + random() % 4);
  }
  return std::make_unique<RgbImage>(width, height, std::move(pixels));
}

// What a stream makes of the whole image: the file every writer call must give.
std::string StreamEncoding(const RgbImage& image) {
  PngStream stream(image.view());
  stream.rowsReady(image.height());
  std::string png;
  EXPECT_TRUE(stream.finish(&png));
  return png;
}

std::string Bytes(const uint8_t* bytes, uint64_t size) {
  return std::string(reinterpret_cast<const char*>(bytes), size);
}

const struct {
  const char* name;
  uint64_t width;
  uint64_t height;
} kSizes[] = {{"1x1", 1, 1}, {"257x31", 257, 31}, {"1920x1080", 1920, 1080}};

TEST(PngWriterTest, WritesTheStreamsFileAndDecodesToTheImage) {
  for (const auto& c : kSizes) {
    SCOPED_TRACE(c.name);
    const std::unique_ptr<RgbImage> image = MakeImage(c.width, c.height);
    const std::string reference = StreamEncoding(*image);
    PngWriter writer(image->view());
    ASSERT_TRUE(writer.write());
    // Compared inside EXPECT_TRUE, since EXPECT_EQ would print both binary files on a mismatch.
    EXPECT_TRUE(Bytes(writer.buffer(), writer.size()) == reference);
    DecodedPng decoded;
    ASSERT_TRUE(DecodePng(writer.buffer(), writer.size(), &decoded));
    EXPECT_EQ(decoded.width, c.width);
    EXPECT_EQ(decoded.height, c.height);
    // Stops the test on a size mismatch, before memcmp could read past the shorter buffer.
    ASSERT_EQ(decoded.rgb.size(), image->byteCount());
    EXPECT_EQ(std::memcmp(decoded.rgb.data(), image->data(), image->byteCount()), 0);
    // Writing again gives the same file.
    ASSERT_TRUE(writer.write());
    EXPECT_TRUE(Bytes(writer.buffer(), writer.size()) == reference);
  }
}

TEST(PngWriterTest, ToPngHandsOutTheWritersFile) {
  for (const auto& c : kSizes) {
    SCOPED_TRACE(c.name);
    const std::unique_ptr<RgbImage> image = MakeImage(c.width, c.height);
    const std::string reference = StreamEncoding(*image);
    const uint8_t* bytes = nullptr;
    uint64_t size = 0;
    ASSERT_TRUE(image->toPng(&bytes, &size));
    ASSERT_NE(bytes, nullptr);
    EXPECT_TRUE(Bytes(bytes, size) == reference);
  }
}

TEST(PngWriterTest, ReleasedBytesLeaveTheWriterEmpty) {
  const std::unique_ptr<RgbImage> image = MakeImage(333, 77);
  PngWriter writer(image->view());
  ASSERT_TRUE(writer.write());
  // Copied first, because releaseBytes leaves nothing in the writer to compare with.
  const std::string copy = Bytes(writer.buffer(), writer.size());
  EXPECT_EQ(writer.releaseBytes(), copy);
  EXPECT_EQ(writer.size(), 0u);
  // The writer can encode again, to the same bytes.
  ASSERT_TRUE(writer.write());
  EXPECT_EQ(Bytes(writer.buffer(), writer.size()), copy);
}

TEST(PngWriterTest, EmptyImageIsRefusedWithAWarning) {
  const struct {
    uint64_t width;
    uint64_t height;
  } cases[] = {{0, 0}, {0, 5}, {5, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    // Receives the warning that write sends to Logger::instance(); a fresh one per case starts the
    // count at zero.
    Logger logger(FINEST, false);
    RgbImage image(c.width, c.height, 0);

    PngWriter writer(image.view());
    EXPECT_FALSE(writer.write());
    ASSERT_EQ(logger.messageCount(), 1u);
    EXPECT_EQ(logger.message(0), "[WARNING] Ouch! Error in libpng!");
    // Without this the count below would include the writer's own warning.
    logger.clearMessages();

    // Both outputs start as neither null nor 0, so the checks below prove that a failed toPng
    // resets them.
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&c);
    uint64_t size = 99;
    EXPECT_FALSE(image.toPng(&bytes, &size));
    EXPECT_EQ(bytes, nullptr);
    EXPECT_EQ(size, 0u);
    ASSERT_EQ(logger.messageCount(), 1u);
    EXPECT_EQ(logger.message(0), "[WARNING] Ouch! Error in libpng!");
  }
}

}  // namespace
