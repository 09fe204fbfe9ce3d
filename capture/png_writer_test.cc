#include "capture/png_writer.h"

#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "capture/rgb_image.h"
#include "log/logger.h"

namespace {

enum class Content { kRandom, kFlat, kGradient };

std::unique_ptr<RgbImage> MakeImage(uint64_t width, uint64_t height, Content content) {
  const uint64_t count = width * height * 3;
  std::unique_ptr<uint8_t[]> pixels(new uint8_t[count]);
  std::mt19937 random(static_cast<uint32_t>(width * 7919 + height));
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t x = (i / 3) % width;
    const uint64_t y = i / 3 / width;
    switch (content) {
      case Content::kRandom:
        pixels[i] = static_cast<uint8_t>(random());
        break;
      case Content::kFlat:
        pixels[i] = static_cast<uint8_t>(0x5A + i % 3);
        break;
      case Content::kGradient:
        // Smooth in both directions with a little noise, so that every predictor matters.
        pixels[i] = static_cast<uint8_t>(x * (i % 3 + 1) + y * 3 + random() % 4);
        break;
    }
  }
  return std::make_unique<RgbImage>(width, height, std::move(pixels));
}

struct DecodedPng {
  bool ok = false;
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  int bitDepth = 0;
  int colorType = 0;
  int interlace = 0;
  std::vector<uint8_t> pixels;
};

struct MemoryReader {
  const uint8_t* bytes;
  size_t size;
  size_t offset;
};

void ReadFromMemory(png_structp png, png_bytep out, png_size_t count) {
  auto* reader = static_cast<MemoryReader*>(png_get_io_ptr(png));
  if (count > reader->size - reader->offset) png_error(png, "read past the end");
  std::memcpy(out, reader->bytes + reader->offset, count);
  reader->offset += count;
}

// Decodes with libpng, which checks every chunk CRC, the zlib stream and its checksum. Fills
// *decoded, which lives outside the setjmp frame.
void Decode(const uint8_t* bytes, uint64_t size, DecodedPng* decoded) {
  MemoryReader reader{bytes, size, 0};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    decoded->ok = false;
    return;
  }
  png_set_read_fn(png, &reader, ReadFromMemory);
  png_read_info(png, info);
  png_get_IHDR(png, info, &decoded->width, &decoded->height, &decoded->bitDepth,
               &decoded->colorType, &decoded->interlace, nullptr, nullptr);
  const size_t rowBytes = png_get_rowbytes(png, info);
  decoded->pixels.assign(rowBytes * decoded->height, 0);
  for (png_uint_32 y = 0; y < decoded->height; ++y) {
    png_read_row(png, decoded->pixels.data() + y * rowBytes, nullptr);
  }
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  decoded->ok = true;
}

struct Chunk {
  std::string type;
  uint32_t length;
  uint64_t offset;  // of the chunk's data in the file
};

// The chunk sequence behind the signature; empty when the signature or a length is wrong.
std::vector<Chunk> Chunks(const uint8_t* bytes, uint64_t size) {
  static const uint8_t kSignature[8] = {137, 'P', 'N', 'G', '\r', '\n', 26, '\n'};
  std::vector<Chunk> chunks;
  if (size < 8 || std::memcmp(bytes, kSignature, 8) != 0) return {};
  for (uint64_t at = 8; at < size;) {
    if (size - at < 12) return {};
    const uint32_t length = (uint32_t{bytes[at]} << 24) | (uint32_t{bytes[at + 1]} << 16) |
                            (uint32_t{bytes[at + 2]} << 8) | bytes[at + 3];
    if (size - at - 12 < length) return {};
    chunks.push_back(
        {std::string(reinterpret_cast<const char*>(bytes + at + 4), 4), length, at + 8});
    at += 12 + length;
  }
  return chunks;
}

void ExpectRoundTrip(const RgbImage& image, const uint8_t* bytes, uint64_t size) {
  DecodedPng decoded;
  Decode(bytes, size, &decoded);
  ASSERT_TRUE(decoded.ok);
  EXPECT_EQ(decoded.width, image.width());
  EXPECT_EQ(decoded.height, image.height());
  EXPECT_EQ(decoded.bitDepth, 8);
  EXPECT_EQ(decoded.colorType, PNG_COLOR_TYPE_RGB);
  EXPECT_EQ(decoded.interlace, PNG_INTERLACE_NONE);
  ASSERT_EQ(decoded.pixels.size(), image.byteCount());
  EXPECT_EQ(std::memcmp(decoded.pixels.data(), image.data(), image.byteCount()), 0);

  const std::vector<Chunk> chunks = Chunks(bytes, size);
  ASSERT_GE(chunks.size(), 3u);
  EXPECT_EQ(chunks.front().type, "IHDR");
  EXPECT_EQ(chunks.back().type, "IEND");
  for (size_t i = 1; i + 1 < chunks.size(); ++i) {
    EXPECT_EQ(chunks[i].type, "IDAT");
    EXPECT_GT(chunks[i].length, 0u);
    EXPECT_LE(chunks[i].length, 1u << 20);
  }
}

struct ImageCase {
  const char* name;
  uint64_t width;
  uint64_t height;
  Content content;
};

const ImageCase kImages[] = {
    {"1x1", 1, 1, Content::kRandom},
    {"one column", 1, 9, Content::kGradient},
    {"one row", 11, 1, Content::kGradient},
    {"odd 333x77", 333, 77, Content::kRandom},
    {"odd gradient 641x123", 641, 123, Content::kGradient},
    // 150001 bytes a row: longer than a stored deflate block, an IDAT chunk and a row batch.
    {"row longer than a block", 50000, 3, Content::kRandom},
    {"large random 1920x1080", 1920, 1080, Content::kRandom},
    {"large flat 3840x2160", 3840, 2160, Content::kFlat},
};

TEST(PngWriterTest, EveryCompressionChoiceDecodesToTheImage) {
  for (const ImageCase& c : kImages) {
    const std::unique_ptr<RgbImage> image = MakeImage(c.width, c.height, c.content);
    for (int compression : {0, 1, 2, -1, 3}) {
      SCOPED_TRACE(std::string(c.name) + ", compression " + std::to_string(compression));
      PngWriter writer(image->view());
      ASSERT_TRUE(writer.write(compression));
      ExpectRoundTrip(*image, writer.buffer(), writer.size());
    }
  }
}

TEST(PngWriterTest, EveryFilterAndLevelDecodesToTheImage) {
  const PngFilter filters[] = {PngFilter::kNone, PngFilter::kSub, PngFilter::kUp,
                               PngFilter::kAverage, PngFilter::kPaeth};
  for (const ImageCase& c : {kImages[0], kImages[1], kImages[2], kImages[4]}) {
    const std::unique_ptr<RgbImage> image = MakeImage(c.width, c.height, c.content);
    for (PngFilter filter : filters) {
      for (int level = 0; level <= 3; ++level) {
        SCOPED_TRACE(std::string(c.name) + ", filter " + std::to_string(static_cast<int>(filter)) +
                     ", level " + std::to_string(level));
        PngWriter writer(image->view());
        ASSERT_TRUE(writer.encode(filter, level));
        ExpectRoundTrip(*image, writer.buffer(), writer.size());
      }
    }
  }
}

TEST(PngWriterTest, LargeOutputIsSplitIntoSeveralIdatChunks) {
  const std::unique_ptr<RgbImage> image = MakeImage(1920, 1080, Content::kRandom);
  PngWriter writer(image->view());
  ASSERT_TRUE(writer.write(0));
  size_t idats = 0;
  for (const Chunk& chunk : Chunks(writer.buffer(), writer.size())) idats += chunk.type == "IDAT";
  EXPECT_GT(idats, 1u);
}

std::string Bytes(const PngWriter& writer) {
  return std::string(reinterpret_cast<const char*>(writer.buffer()), writer.size());
}

// IDAT chunks whose data ends where a band does: on the empty stored block of a sync flush.
size_t ChunksEndingOnASyncFlush(const std::string& file) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(file.data());
  static const uint8_t kSyncFlush[4] = {0x00, 0x00, 0xFF, 0xFF};
  size_t count = 0;
  for (const Chunk& chunk : Chunks(bytes, file.size())) {
    count += chunk.type == "IDAT" && chunk.length >= 4 &&
             std::memcmp(bytes + chunk.offset + chunk.length - 4, kSyncFlush, 4) == 0;
  }
  return count;
}

// Images cut into bands in the ways that matter; heights follow from the band size.
struct BandCase {
  const char* name;
  uint64_t width;
  uint64_t fullBands;
  uint64_t extraRows;  // rows of a short last band
  Content content;
};

const BandCase kBandCases[] = {
    {"one band", 333, 0, 77, Content::kGradient},
    {"two bands exactly, odd row size", 641, 2, 0, Content::kGradient},
    {"last band short", 1001, 2, 17, Content::kRandom},
    {"last band a single row", 257, 3, 1, Content::kGradient},
    {"flat, several bands", 1920, 5, 100, Content::kFlat},
    // 1200001 bytes a row: longer than a band, so each row is a band of its own.
    {"rows longer than a band", 400000, 0, 3, Content::kRandom},
};

uint64_t BandCaseHeight(const BandCase& c) {
  return c.fullBands * PngWriter::bandRows(c.width) + c.extraRows;
}

uint64_t BandCount(const BandCase& c) { return c.fullBands + (c.extraRows > 0 ? 1 : 0); }

TEST(PngWriterTest, BandedImagesDecodeToTheImageOnAnyNumberOfThreads) {
  for (const BandCase& c : kBandCases) {
    const std::unique_ptr<RgbImage> image = MakeImage(c.width, BandCaseHeight(c), c.content);
    PngWriter serial(image->view());
    ASSERT_TRUE(serial.encode(PngFilter::kSub, 1, 1));
    const std::string reference = Bytes(serial);
    {
      SCOPED_TRACE(c.name);
      ExpectRoundTrip(*image, serial.buffer(), serial.size());
      // Every band but the last ends byte-aligned on a sync flush, so the bands really are
      // there; the zlib trailer follows the last band's final block.
      EXPECT_GE(ChunksEndingOnASyncFlush(reference), BandCount(c) - 1);
    }
    for (int threads : {2, 3, 8, 64}) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(threads) + " threads");
      PngWriter parallel(image->view());
      ASSERT_TRUE(parallel.encode(PngFilter::kSub, 1, threads));
      EXPECT_TRUE(Bytes(parallel) == reference);
    }
    SCOPED_TRACE(std::string(c.name) + ", write(0) twice");
    PngWriter writer(image->view());
    ASSERT_TRUE(writer.write(0));
    EXPECT_TRUE(Bytes(writer) == reference);
    ASSERT_TRUE(writer.write(0));
    EXPECT_TRUE(Bytes(writer) == reference);
  }
}

TEST(PngWriterTest, EveryFilterAndLevelDecodesAcrossBands) {
  const BandCase& c = kBandCases[2];
  const std::unique_ptr<RgbImage> image = MakeImage(c.width, BandCaseHeight(c), Content::kGradient);
  const PngFilter filters[] = {PngFilter::kNone, PngFilter::kSub, PngFilter::kUp,
                               PngFilter::kAverage, PngFilter::kPaeth};
  for (PngFilter filter : filters) {
    for (int level = 0; level <= 3; ++level) {
      SCOPED_TRACE("filter " + std::to_string(static_cast<int>(filter)) + ", level " +
                   std::to_string(level));
      PngWriter writer(image->view());
      ASSERT_TRUE(writer.encode(filter, level, 4));
      ExpectRoundTrip(*image, writer.buffer(), writer.size());
    }
  }
}

TEST(PngWriterTest, LevelOutsideTheDeflaterRangeIsRefusedWithAWarning) {
  const std::unique_ptr<RgbImage> image = MakeImage(16, 16, Content::kGradient);
  for (int level : {-1, 4}) {
    SCOPED_TRACE(level);
    Logger logger(FINEST, false);
    PngWriter writer(image->view());
    EXPECT_FALSE(writer.encode(PngFilter::kSub, level));
    EXPECT_EQ(writer.size(), 0u);
    ASSERT_EQ(logger.messageCount(), 1u);
    EXPECT_EQ(logger.message(0), "[WARNING] Ouch! Error in libpng!");
  }
}

// Runs pngcheck on the bytes; returns its exit status and fills *output.
int RunPngcheck(const uint8_t* bytes, uint64_t size, std::string* output) {
  char path[] = "/tmp/zdv-png-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return -1;
  const bool written = ::write(fd, bytes, size) == static_cast<ssize_t>(size);
  close(fd);
  int status = -1;
  if (written) {
    const std::string command = std::string("pngcheck -v ") + path + " 2>&1";
    if (FILE* pipe = popen(command.c_str(), "r")) {
      char line[512];
      while (std::fgets(line, sizeof(line), pipe) != nullptr) *output += line;
      status = pclose(pipe);
    }
  }
  std::remove(path);
  return status;
}

TEST(PngWriterTest, PngcheckAcceptsTheFile) {
  for (const ImageCase& c : {kImages[0], kImages[3], kImages[6]}) {
    SCOPED_TRACE(c.name);
    const std::unique_ptr<RgbImage> image = MakeImage(c.width, c.height, c.content);
    PngWriter writer(image->view());
    ASSERT_TRUE(writer.write(0));
    std::string output;
    EXPECT_EQ(RunPngcheck(writer.buffer(), writer.size(), &output), 0) << output;
    EXPECT_NE(output.find("No errors detected"), std::string::npos) << output;
  }
}

TEST(PngWriterTest, ToPngHandsOutTheBytesOfChoiceZero) {
  const std::unique_ptr<RgbImage> image = MakeImage(257, 31, Content::kGradient);
  const uint8_t* bytes = nullptr;
  uint64_t size = 0;
  ASSERT_TRUE(image->toPng(&bytes, &size));
  ASSERT_NE(bytes, nullptr);

  PngWriter reference(image->view());
  ASSERT_TRUE(reference.write(0));
  ASSERT_EQ(size, reference.size());
  EXPECT_EQ(std::memcmp(bytes, reference.buffer(), size), 0);
  ExpectRoundTrip(*image, bytes, size);
}

TEST(PngWriterTest, MovePngHandsOverTheBytesOfChoiceZero) {
  for (const ImageCase& c : {kImages[0], kImages[4], kImages[6]}) {
    SCOPED_TRACE(c.name);
    const std::unique_ptr<RgbImage> image = MakeImage(c.width, c.height, c.content);
    PngWriter reference(image->view());
    ASSERT_TRUE(reference.write(0));
    // Whatever the string held before is replaced, not appended to.
    std::string moved = "stale";
    ASSERT_TRUE(image->movePng(&moved));
    EXPECT_EQ(moved,
              std::string(reinterpret_cast<const char*>(reference.buffer()), reference.size()));
  }
}

TEST(PngWriterTest, ReleasedBytesLeaveTheWriterEmpty) {
  const std::unique_ptr<RgbImage> image = MakeImage(333, 77, Content::kRandom);
  PngWriter writer(image->view());
  ASSERT_TRUE(writer.write(0));
  const std::string copy(reinterpret_cast<const char*>(writer.buffer()), writer.size());
  EXPECT_EQ(writer.releaseBytes(), copy);
  EXPECT_EQ(writer.size(), 0u);
  // The writer can encode again, to the same bytes.
  ASSERT_TRUE(writer.write(0));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(writer.buffer()), writer.size()), copy);
}

TEST(PngWriterTest, EmptyImageIsRefusedWithAWarning) {
  const struct {
    uint64_t width;
    uint64_t height;
  } cases[] = {{0, 0}, {0, 5}, {5, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    Logger logger(FINEST, false);
    RgbImage image(c.width, c.height, 0);

    PngWriter writer(image.view());
    EXPECT_FALSE(writer.write(0));
    ASSERT_EQ(logger.messageCount(), 1u);
    EXPECT_EQ(logger.message(0), "[WARNING] Ouch! Error in libpng!");
    logger.clearMessages();

    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&c);
    uint64_t size = 99;
    EXPECT_FALSE(image.toPng(&bytes, &size));
    EXPECT_EQ(bytes, nullptr);
    EXPECT_EQ(size, 0u);
    ASSERT_EQ(logger.messageCount(), 1u);
    EXPECT_EQ(logger.message(0), "[WARNING] Ouch! Error in libpng!");
    logger.clearMessages();

    std::string moved = "stale";
    EXPECT_FALSE(image.movePng(&moved));
    EXPECT_TRUE(moved.empty());
    ASSERT_EQ(logger.messageCount(), 1u);
    EXPECT_EQ(logger.message(0), "[WARNING] Ouch! Error in libpng!");
    logger.clearMessages();

    // Unless told not to: the caller then logs it when the file turns out to be wanted.
    moved = "stale";
    EXPECT_FALSE(image.movePng(&moved, false));
    EXPECT_TRUE(moved.empty());
    EXPECT_EQ(logger.messageCount(), 0u);
  }
}

}  // namespace
