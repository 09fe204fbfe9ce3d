#include "capture/png_stream.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "capture/png_band_set.h"
#include "log/logger.h"
#include "tests/support/child_process.h"
#include "tests/support/png_decode.h"
#include "tests/support/screen_scenes.h"

namespace {

enum class Content { kRandom, kFlat, kGradient, kMixed };

// Pixels with a view of them.
struct Image {
  uint64_t width;
  uint64_t height;
  std::vector<uint8_t> rgb;
  PixelView view() const { return PixelView(rgb.data(), width, height); }
};

Image MakeImage(uint64_t width, uint64_t height, Content content) {
  Image image{width, height, std::vector<uint8_t>(width * height * 3)};
  std::mt19937 random(static_cast<uint32_t>(width * 7919 + height));
  for (uint64_t i = 0; i < image.rgb.size(); ++i) {
    const uint64_t x = (i / 3) % width;
    const uint64_t y = i / 3 / width;
    uint8_t value = 0;
    switch (content) {
      case Content::kRandom:
        value = static_cast<uint8_t>(random());
        break;
      case Content::kFlat:
        value = static_cast<uint8_t>(0x5A + i % 3);
        break;
      case Content::kGradient:
        // Smooth in both directions with a little noise, so that every predictor matters.
        value = static_cast<uint8_t>(x * (i % 3 + 1) + y * 3 + random() % 4);
        break;
      case Content::kMixed:
        // Stripes of noise, vertical bars, horizontal ramps and flat rows, so that rows
        // choose different filters.
        switch (y / 7 % 4) {
          case 0:
            value = static_cast<uint8_t>(random());
            break;
          case 1:
            value = static_cast<uint8_t>(x / 5 * 40 + i % 3);
            break;
          case 2:
            value = static_cast<uint8_t>(y * 9 + x + random() % 3);
            break;
          default:
            value = 0xC0;
            break;
        }
        break;
    }
    image.rgb[i] = value;
  }
  return image;
}

std::string Encode(const Image& image, int threads) {
  PngStream stream(image.view(), threads);
  stream.rowsReady(image.height);
  std::string png;
  EXPECT_TRUE(stream.finish(&png));
  return png;
}

struct Chunk {
  std::string type;
  uint32_t length;
  uint64_t offset;  // of the chunk's data in the file
};

uint32_t BigEndian32(const uint8_t* bytes) {
  return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) |
         bytes[3];
}

// The chunk sequence behind the signature; empty when the signature or a length is wrong.
std::vector<Chunk> Chunks(const std::string& file) {
  static const uint8_t kSignature[8] = {137, 'P', 'N', 'G', '\r', '\n', 26, '\n'};
  const auto* bytes = reinterpret_cast<const uint8_t*>(file.data());
  const uint64_t size = file.size();
  std::vector<Chunk> chunks;
  if (size < 8 || std::memcmp(bytes, kSignature, 8) != 0) return {};
  for (uint64_t at = 8; at < size;) {
    if (size - at < 12) return {};
    const uint32_t length = BigEndian32(bytes + at);
    if (size - at - 12 < length) return {};
    chunks.push_back(
        {std::string(reinterpret_cast<const char*>(bytes + at + 4), 4), length, at + 8});
    at += 12 + length;
  }
  return chunks;
}

// Decodes with an independent reader and checks the header and the chunk sequence.
void ExpectRoundTrip(const Image& image, const std::string& file) {
  DecodedPng decoded;
  ASSERT_TRUE(DecodePng(reinterpret_cast<const uint8_t*>(file.data()), file.size(), &decoded));
  EXPECT_EQ(decoded.width, image.width);
  EXPECT_EQ(decoded.height, image.height);
  EXPECT_EQ(decoded.bitDepth, 8);
  EXPECT_EQ(decoded.colorType, 2);
  EXPECT_EQ(decoded.interlace, 0);
  EXPECT_TRUE(decoded.rgb == image.rgb);

  const std::vector<Chunk> chunks = Chunks(file);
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
    {"two pixels wide", 2, 40, Content::kMixed},
    {"odd 333x77", 333, 77, Content::kRandom},
    {"odd gradient 641x123", 641, 123, Content::kGradient},
    {"mixed rows 517x300", 517, 300, Content::kMixed},
    // 150001 bytes a row: longer than a stored deflate block, an IDAT chunk and a row batch.
    {"row longer than a block", 50000, 3, Content::kRandom},
    {"large random 1920x1080", 1920, 1080, Content::kRandom},
    {"large flat 3840x2160", 3840, 2160, Content::kFlat},
};

TEST(PngStreamTest, EveryImageDecodesToItsPixels) {
  for (const ImageCase& c : kImages) {
    SCOPED_TRACE(c.name);
    const Image image = MakeImage(c.width, c.height, c.content);
    ExpectRoundTrip(image, Encode(image, PngStream::defaultThreads()));
  }
}

TEST(PngStreamTest, LargeOutputIsSplitIntoSeveralIdatChunks) {
  const Image image = MakeImage(1920, 1080, Content::kRandom);
  size_t idats = 0;
  for (const Chunk& chunk : Chunks(Encode(image, 1))) idats += chunk.type == "IDAT";
  EXPECT_GT(idats, 1u);
}

// IDAT chunks whose data ends where a band does: on the empty stored block of a sync flush.
size_t ChunksEndingOnASyncFlush(const std::string& file) {
  static const char kSyncFlush[4] = {0x00, 0x00, '\xFF', '\xFF'};
  size_t count = 0;
  for (const Chunk& chunk : Chunks(file)) {
    count += chunk.type == "IDAT" && chunk.length >= 4 &&
             file.compare(chunk.offset + chunk.length - 4, 4, kSyncFlush, 4) == 0;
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
    {"two bands exactly, odd row size", 641, 2, 0, Content::kMixed},
    {"last band short", 1001, 2, 17, Content::kRandom},
    {"last band a single row", 257, 3, 1, Content::kGradient},
    {"flat, several bands", 1920, 5, 100, Content::kFlat},
    // 1200001 bytes a row: longer than a band, so each row is a band of its own.
    {"rows longer than a band", 400000, 0, 3, Content::kRandom},
};

Image BandCaseImage(const BandCase& c) {
  return MakeImage(c.width, c.fullBands * PngBandSet::BandRows(c.width) + c.extraRows, c.content);
}

uint64_t BandCount(const BandCase& c) { return c.fullBands + (c.extraRows > 0 ? 1 : 0); }

// Row counts to announce, one rowsReady call each, ending with the height.
std::vector<uint64_t> Arrivals(const char* pattern, uint64_t height, uint64_t bandRows) {
  std::vector<uint64_t> rows;
  if (std::string(pattern) == "one at a time") {
    for (uint64_t r = 1; r <= height; ++r) rows.push_back(r);
  } else if (std::string(pattern) == "uneven chunks") {
    // Steps that fall inside bands, on their edges and across several, and a repeat.
    const uint64_t steps[] = {bandRows / 3 + 1, bandRows - 1, 1, 0, 2 * bandRows + 5, 7};
    uint64_t r = 0;
    for (size_t i = 0; r < height; ++i) {
      r = std::min(height, r + steps[i % 6]);
      rows.push_back(r);
    }
  } else {
    rows.push_back(height);
  }
  return rows;
}

TEST(PngStreamTest, SameBytesOnAnyNumberOfThreadsHoweverTheRowsArrive) {
  for (const BandCase& c : kBandCases) {
    const Image image = BandCaseImage(c);
    const std::string reference = Encode(image, 1);
    {
      SCOPED_TRACE(c.name);
      ExpectRoundTrip(image, reference);
      // Every band but the last ends byte-aligned on a sync flush, so the bands really are
      // there; the zlib trailer follows the last band's final block.
      EXPECT_GE(ChunksEndingOnASyncFlush(reference), BandCount(c) - 1);
    }
    for (const char* pattern : {"all at once", "uneven chunks", "one at a time"}) {
      for (int threads : {1, 2, 3, 8, 64}) {
        SCOPED_TRACE(std::string(c.name) + ", " + pattern + ", " + std::to_string(threads) +
                     " threads");
        PngStream stream(image.view(), threads);
        for (uint64_t rows : Arrivals(pattern, image.height, PngBandSet::BandRows(c.width))) {
          stream.rowsReady(rows);
        }
        std::string png = "stale";
        ASSERT_TRUE(stream.finish(&png));
        EXPECT_TRUE(png == reference);
      }
    }
  }
}

// The bytes depend on the pixels alone, not on where this process's memory happens to lie: the
// same image, encoded on several threads in each of many fresh processes, each laid out anew,
// gives one file. A few run at a time.
TEST(PngStreamTest, SameBytesInEveryFreshProcess) {
  constexpr int kProcesses = 400;
  constexpr size_t kAtOnce = 8;
  std::map<std::string, int> files;  // what the helper printed (size and digest), how often
  for (int started = 0; started < kProcesses;) {
    std::vector<std::unique_ptr<ChildProcess>> running;
    for (; running.size() < kAtOnce && started < kProcesses; ++started) {
      running.push_back(std::make_unique<ChildProcess>(
          std::vector<std::string>{ZDV_PNG_ENCODE_ONCE_PATH}, ChildProcess::Inherited()));
    }
    for (const auto& child : running) {
      ASSERT_TRUE(child->started());
      ASSERT_EQ(child->waitForExit(60000), 0) << child->standardError();
      ++files[child->standardOutput()];
    }
  }
  std::string seen;
  for (const auto& [file, count] : files) seen += std::to_string(count) + " x " + file;
  EXPECT_EQ(files.size(), 1u) << seen;
  EXPECT_NE(files.begin()->first.find(" 0x"), std::string::npos) << seen;
}

TEST(PngStreamTest, DestructionAtAnyPointJoinsCleanly) {
  const BandCase& c = kBandCases[4];
  const Image image = BandCaseImage(c);
  const uint64_t bandRows = PngBandSet::BandRows(c.width);
  for (uint64_t rows : {uint64_t{0}, bandRows - 1, bandRows, 3 * bandRows + 2, image.height}) {
    for (int threads : {1, 2, 8}) {
      SCOPED_TRACE(std::to_string(rows) + " rows, " + std::to_string(threads) + " threads");
      PngStream stream(image.view(), threads);
      stream.rowsReady(rows);
    }
  }
}

TEST(PngStreamTest, FailsWithoutLoggingWhenItCannotEncode) {
  const Image image = MakeImage(64, 3 * PngBandSet::BandRows(64), Content::kGradient);
  const struct {
    const char* name;
    PixelView view;
    uint64_t rows;  // announced before finish
  } cases[] = {
      {"0x0", PixelView(image.rgb.data(), 0, 0), 0},
      {"0x5", PixelView(image.rgb.data(), 0, 5), 5},
      {"5x0", PixelView(image.rgb.data(), 5, 0), 0},
      {"too wide", PixelView(image.rgb.data(), uint64_t{1} << 31, 1), 1},
      {"rows missing", image.view(), image.height - 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Logger logger(FINEST, false);
    PngStream stream(c.view, 4);
    stream.rowsReady(c.rows);
    std::string png = "stale";
    EXPECT_FALSE(stream.finish(&png));
    EXPECT_TRUE(png.empty());
    EXPECT_EQ(logger.messageCount(), 0u);
  }
}

TEST(PngStreamTest, EncodesOnce) {
  const Image image = MakeImage(333, 77, Content::kGradient);
  PngStream stream(image.view(), 2);
  stream.rowsReady(image.height);
  std::string png;
  ASSERT_TRUE(stream.finish(&png));
  ExpectRoundTrip(image, png);
  std::string again = "stale";
  EXPECT_FALSE(stream.finish(&again));
  EXPECT_TRUE(again.empty());
}

// Runs pngcheck on the bytes; returns its exit status and fills *output.
int RunPngcheck(const std::string& file, std::string* output) {
  char path[] = "/tmp/zdv-png-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return -1;
  const bool written = ::write(fd, file.data(), file.size()) == static_cast<ssize_t>(file.size());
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

// The filter type of every row: the first byte of each scanline in the inflated IDAT data.
std::vector<int> RowFilters(const std::string& file, uint64_t width, uint64_t height) {
  std::string deflated;
  for (const Chunk& chunk : Chunks(file)) {
    if (chunk.type == "IDAT") deflated += file.substr(chunk.offset, chunk.length);
  }
  const uint64_t lineBytes = width * 3 + 1;
  std::vector<uint8_t> filtered(lineBytes * height);
  uLongf size = filtered.size();
  if (uncompress(filtered.data(), &size, reinterpret_cast<const Bytef*>(deflated.data()),
                 deflated.size()) != Z_OK ||
      size != filtered.size()) {
    return {};
  }
  std::vector<int> filters;
  for (uint64_t row = 0; row < height; ++row) filters.push_back(filtered[row * lineBytes]);
  return filters;
}

// Glyph-like cells of a few shapes and inks at random places on white, over the given rows:
// what screens of text show.
void PaintGlyphs(Image* image, uint64_t firstRow, uint64_t endRow) {
  std::mt19937 random(11);
  uint8_t glyphs[16][14][8];
  for (auto& glyph : glyphs) {
    for (auto& line : glyph) {
      for (uint8_t& cover : line) cover = random() % 3 == 0 ? static_cast<uint8_t>(random()) : 0;
    }
  }
  const uint8_t inks[3][3] = {{0x20, 0x20, 0x20}, {0x00, 0x33, 0xB3}, {0xA3, 0x15, 0x15}};
  std::fill(image->rgb.data() + firstRow * image->width * 3,
            image->rgb.data() + endRow * image->width * 3, 0xFF);
  for (uint64_t top = firstRow; top + 14 <= endRow; top += 16) {
    for (uint64_t left = 0; left + 8 <= image->width; left += 8) {
      if (random() % 4 == 0) continue;  // a space
      const auto& glyph = glyphs[random() % 16];
      const uint8_t* ink = inks[random() % 3];
      for (int y = 0; y < 14; ++y) {
        for (int x = 0; x < 8; ++x) {
          uint8_t* pixel = &image->rgb[((top + y) * image->width + left + x) * 3];
          for (int c = 0; c < 3; ++c) pixel[c] = 255 - (255 - ink[c]) * glyph[y][x] / 255;
        }
      }
    }
  }
}

TEST(PngStreamTest, BandsOfGlyphsStayUnfilteredAndSmoothBandsChooseFiltersPerRow) {
  const uint64_t width = 640;
  const uint64_t bandRows = PngBandSet::BandRows(width);
  Image image = MakeImage(width, 2 * bandRows, Content::kGradient);
  PaintGlyphs(&image, 0, bandRows);
  const std::string png = Encode(image, 2);
  ExpectRoundTrip(image, png);
  const std::vector<int> filters = RowFilters(png, width, image.height);
  ASSERT_EQ(filters.size(), image.height);
  for (uint64_t row = 0; row < bandRows; ++row) EXPECT_EQ(filters[row], 0) << "row " << row;
  int filtered = 0;
  for (uint64_t row = bandRows; row < image.height; ++row) filtered += filters[row] != 0;
  EXPECT_GT(filtered, static_cast<int>(bandRows / 2));
}

// Screens as test machines show them, whose bands choose differently (glyphs and panels stay
// unfiltered, the photograph filters per row): each decodes to its pixels, in the same bytes on
// one thread and on many.
TEST(PngStreamTest, ScreensDecodeToTheirPixelsInTheSameBytesOnAnyNumberOfThreads) {
  const struct {
    const char* name;
    ScreenScene scene;
  } kScenes[] = {
      {"anti-aliased editor", ScreenScene::kEditorAntialiased},
      {"bitmap terminal", ScreenScene::kTerminalBitmap},
      {"terminals on a desktop", ScreenScene::kXterms},
      {"dashboard", ScreenScene::kDashboard},
      {"photograph", ScreenScene::kPhotograph},
  };
  for (const auto& c : kScenes) {
    SCOPED_TRACE(c.name);
    const Image image{1920, 1080, PaintScreenScene(c.scene, 1920, 1080)};
    const std::string one = Encode(image, 1);
    ExpectRoundTrip(image, one);
    for (int threads : {2, 8}) {
      SCOPED_TRACE(std::to_string(threads) + " threads");
      EXPECT_TRUE(Encode(image, threads) == one);
    }
  }
}

TEST(PngStreamTest, PngcheckAcceptsTheFile) {
  for (const ImageCase& c : {kImages[0], kImages[4], kImages[6], kImages[8]}) {
    SCOPED_TRACE(c.name);
    std::string output;
    EXPECT_EQ(RunPngcheck(Encode(MakeImage(c.width, c.height, c.content), 4), &output), 0)
        << output;
    EXPECT_NE(output.find("No errors detected"), std::string::npos) << output;
  }
}

}  // namespace
