#include "capture/png_band_encoder.h"

#include <gtest/gtest.h>
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "capture/png_band_set.h"
#include "capture/png_row_filter.h"
#include "tests/support/screen_scenes.h"

namespace {

// The deflater's hash of four bytes, as its bodies compute it: CRC-32C from zero of the bytes
// read as a little-endian word, cut to the stream's hash mask.
uint32_t Bucket(const uint8_t* bytes, uint32_t hashMask) {
  return crc32_iscsi(const_cast<uint8_t*>(bytes), 4, 0) & hashMask;
}

// The bucket ISA-L 2.30 files position 2 of a stream in when its body begins the stream: the
// hash of bits 16 to 47 of the stream record's address.
uint32_t AddressBucket(uintptr_t address, uint32_t hashMask) {
  const auto word = static_cast<uint32_t>(address >> 16);
  uint8_t bytes[4];
  std::memcpy(bytes, &word, 4);
  return Bucket(bytes, hashMask);
}

// Zeroed memory for one stream record at an address whose bucket is the one wanted, found below
// where the system places fresh mappings, so that it is free under every memory layout.
class PlacedRecord {
 public:
  PlacedRecord(uint32_t bucket, uint32_t hashMask) {
    const long page = sysconf(_SC_PAGESIZE);
    length = (sizeof(isal_zstream) + page - 1) / page * page;
    void* probe = mmap(nullptr, length, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (probe == MAP_FAILED) return;
    munmap(probe, length);
    // Every bucket comes up about once in hashMask + 1 steps of 64 KiB; a few thousand times
    // that is plenty even where mappings already lie.
    const uintptr_t top = reinterpret_cast<uintptr_t>(probe) >> 16;
    for (uintptr_t step = 1; step < uintptr_t{4096} * (hashMask + 1) && step < top; ++step) {
      const uintptr_t address = (top - step) << 16;
      if (AddressBucket(address, hashMask) != bucket) continue;
      void* wanted = reinterpret_cast<void*>(address);
      // A hint, which the system takes when the range is free.
      void* got = mmap(wanted, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (got == wanted) {
        at = got;
        return;
      }
      if (got != MAP_FAILED) munmap(got, length);
    }
  }
  ~PlacedRecord() {
    if (at != nullptr) munmap(at, length);
  }
  PlacedRecord(const PlacedRecord&) = delete;
  PlacedRecord& operator=(const PlacedRecord&) = delete;

  isal_zstream* record() const { return static_cast<isal_zstream*>(at); }
  uintptr_t address() const { return reinterpret_cast<uintptr_t>(at); }

 private:
  void* at = nullptr;
  size_t length = 0;
};

void LeaveUnfiltered(const uint8_t* row, const uint8_t* prior, size_t length, uint8_t* out) {
  FilterPngRow(PngFilter::kNone, row, prior, length, out);
}

void FilterUp(const uint8_t* row, const uint8_t* prior, size_t length, uint8_t* out) {
  FilterPngRow(PngFilter::kUp, row, prior, length, out);
}

enum class Content { kGradient, kGlyphs, kFlat, kCloseSamples };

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
    const uint64_t x = i / 3 % width;
    const uint64_t y = i / 3 / width;
    switch (content) {
      case Content::kGradient:
        image.rgb[i] = static_cast<uint8_t>(x * (i % 3 + 1) + random() % 4);
        break;
      case Content::kGlyphs:
        // Cells of a few glyph shapes on white, as lines of text show.
        image.rgb[i] = (x / 8 * 5 + y / 16 * 3) % 7 == 0 || (x % 8 + y % 16 * 3) % 11 != 0
                           ? 0xFF
                           : static_cast<uint8_t>(0x20 + (x * y) % 5 * 40);
        break;
      case Content::kFlat:
        image.rgb[i] = static_cast<uint8_t>(0x5A + i % 3);
        break;
      case Content::kCloseSamples: {
        // Few distinct bytes, mostly 2: a sample deflates to far under a third of its bytes.
        static const uint8_t kBytes[10] = {2, 2, 2, 2, 2, 2, 2, 7, 9, 2};
        image.rgb[i] = kBytes[random() % 10];
        break;
      }
    }
  }
  if (content == Content::kCloseSamples) {
    // A zero and the row's first three bytes again: the unfiltered top row repeats its first
    // four filtered bytes there and the up-filtered one (filter byte 2) does not, which leaves
    // the two samples about a byte apart.
    image.rgb[29] = 0;
    std::copy(image.rgb.begin(), image.rgb.begin() + 3, image.rgb.begin() + 30);
  }
  return image;
}

// The band's IDAT chunks, as the encoder wrote them; by default every band deflated by ISA-L
// (whose stream record the tests place).
std::string BandBytes(const Image& image, const std::vector<PngRowFilter>& candidates, int level,
                      isal_zstream* record, uint64_t firstRow, uint64_t endRow,
                      PngLazyBands lazyBands = PngLazyBands::kNone) {
  PngBandEncoder encoder(image.view(), candidates, level, lazyBands, record);
  PngBand band;
  band.firstRow = firstRow;
  band.endRow = endRow;
  EXPECT_TRUE(encoder.encode(&band, firstRow == 0, false));
  return std::string(reinterpret_cast<const char*>(band.chunks.data()), band.size);
}

std::string Hex(uintptr_t value) {
  char text[24];
  std::snprintf(text, sizeof(text), "0x%jx", static_cast<uintmax_t>(value));
  return text;
}

// Where the stream record lies decides nothing. The record is placed where the bucket of its
// address is one of the early positions' (bytes 0..3 or 2..5 of the band's first row as any
// candidate filters it, the band's stream and its samples), the buckets a stream begun without
// history collides with, and at one that is none of them: the band comes out the same.
TEST(PngBandEncoderTest, TheBandsBytesDoNotDependOnWhereTheStreamRecordLies) {
  const PngRowFilter adaptive = &FilterPngRowAdaptively;
  const struct {
    const char* name;
    uint64_t width;
    uint64_t height;
    Content content;
    std::vector<PngRowFilter> candidates;
    int level;
    uint64_t band;  // which band of the image
  } cases[] = {
      {"gradient, the shipped candidates, first band",
       1920,
       1080,
       Content::kGradient,
       {adaptive, &LeaveUnfiltered},
       1,
       0},
      {"gradient, the shipped candidates, second band",
       1920,
       1080,
       Content::kGradient,
       {adaptive, &LeaveUnfiltered},
       1,
       1},
      {"glyphs, the shipped candidates",
       1920,
       1080,
       Content::kGlyphs,
       {adaptive, &LeaveUnfiltered},
       1,
       0},
      {"flat, unfiltered only", 1920, 1080, Content::kFlat, {&LeaveUnfiltered}, 1, 0},
      {"gradient, up or unfiltered, level 2",
       1920,
       1080,
       Content::kGradient,
       {&FilterUp, &LeaveUnfiltered},
       2,
       0},
      {"gradient, the shipped candidates, level 3",
       1920,
       1080,
       Content::kGradient,
       {adaptive, &LeaveUnfiltered},
       3,
       0},
      {"one row whose two samples are a byte apart",
       128,
       1,
       Content::kCloseSamples,
       {&FilterUp, &LeaveUnfiltered},
       1,
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Image image = MakeImage(c.width, c.height, c.content);
    const uint64_t bandRows = PngBandSet::BandRows(image.width);
    const uint64_t firstRow = c.band * bandRows;
    const uint64_t endRow = std::min(image.height, firstRow + bandRows);

    // The library's hash mask for the level, read from a stream it has set up.
    const auto probe = std::make_unique<isal_zstream>();
    BandBytes(image, c.candidates, c.level, probe.get(), firstRow, endRow);
    const uint32_t hashMask = probe->internal_state.hash_mask;
    ASSERT_GT(hashMask, 0u);

    const uint64_t rowBytes = image.width * 3;
    const uint8_t* row = image.rgb.data() + firstRow * rowBytes;
    std::set<uint32_t> early;
    for (PngRowFilter filterRow : c.candidates) {
      std::vector<uint8_t> filtered(rowBytes + 1);
      filterRow(row, firstRow == 0 ? nullptr : row - rowBytes, rowBytes, filtered.data());
      early.insert(Bucket(filtered.data(), hashMask));
      early.insert(Bucket(filtered.data() + 2, hashMask));
    }
    uint32_t elsewhere = 0;
    while (early.count(elsewhere) > 0) ++elsewhere;

    const PlacedRecord reference(elsewhere, hashMask);
    ASSERT_NE(reference.record(), nullptr);
    const std::string expected =
        BandBytes(image, c.candidates, c.level, reference.record(), firstRow, endRow);
    for (uint32_t bucket : early) {
      const PlacedRecord placed(bucket, hashMask);
      ASSERT_NE(placed.record(), nullptr);
      SCOPED_TRACE("record at " + Hex(placed.address()) + " (bucket " + std::to_string(bucket) +
                   ") against " + Hex(reference.address()) + " (bucket " +
                   std::to_string(elsewhere) + ")");
      EXPECT_TRUE(BandBytes(image, c.candidates, c.level, placed.record(), firstRow, endRow) ==
                  expected);
    }
  }
}

// The lazy deflater takes the bands whose sample repeats (glyphs, flat areas) and makes them
// smaller; a band of shading stays with ISA-L and keeps its bytes, first band or not.
TEST(PngBandEncoderTest, OnlyBandsThatRepeatGoToTheLazyDeflater) {
  const std::vector<PngRowFilter> candidates = {&FilterPngRowAdaptively, &LeaveUnfiltered};
  const struct {
    const char* name;
    Content content;
    bool lazy;
  } cases[] = {
      {"gradient", Content::kGradient, false},
      {"glyphs", Content::kGlyphs, true},
      {"flat", Content::kFlat, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Image image = MakeImage(1920, 1080, c.content);
    const uint64_t bandRows = PngBandSet::BandRows(image.width);
    for (uint64_t firstRow : {uint64_t{0}, bandRows}) {
      SCOPED_TRACE("band from row " + std::to_string(firstRow));
      const uint64_t endRow = firstRow + bandRows;
      const auto record = std::make_unique<isal_zstream>();
      const std::string isal =
          BandBytes(image, candidates, 1, record.get(), firstRow, endRow, PngLazyBands::kNone);
      const std::string chosen = BandBytes(image, candidates, 1, record.get(), firstRow, endRow,
                                           PngLazyBands::kRepetitive);
      if (c.lazy) {
        EXPECT_LT(chosen.size(), isal.size());
      } else {
        EXPECT_TRUE(chosen == isal);
      }
    }
  }
}

// The data of a band's IDAT chunks back to back.
std::string IdatData(const PngBand& band) {
  std::string data;
  for (uint64_t at = 0; at < band.size;) {
    uint32_t length = 0;
    for (int i = 0; i < 4; ++i) length = length << 8 | band.chunks.data()[at + i];
    EXPECT_EQ(std::memcmp(band.chunks.data() + at + 4, "IDAT", 4), 0);
    data.append(reinterpret_cast<const char*>(band.chunks.data()) + at + 8, length);
    at += 12 + uint64_t{length};
  }
  return data;
}

// Raw deflate data inflated; ended by a sync flush unless last.
std::string Inflate(const std::string& data, uint64_t size) {
  std::string out(size + 1, '\0');
  z_stream z{};
  EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int result = inflate(&z, Z_SYNC_FLUSH);
  EXPECT_TRUE(result == Z_OK || result == Z_STREAM_END) << result;
  EXPECT_EQ(z.avail_in, 0u);
  out.resize(out.size() - z.avail_out);
  inflateEnd(&z);
  return out;
}

// A lazy band is cut into parts by its size alone; the parts, each encoded by an encoder of its
// own in any order and then joined, give the bytes of the band encoded whole, in which every
// part ends on a sync flush (but the stream's last), and the band decodes to its filtered rows.
TEST(PngBandEncoderTest, ALazyBandsPartsOnAnyEncodersGiveTheWholeBandsBytes) {
  const std::vector<PngRowFilter> candidates = {&FilterPngRowAdaptively, &LeaveUnfiltered};
  const struct {
    const char* name;
    uint64_t width;
    uint64_t height;
    Content content;
    uint64_t band;  // which band of the image
    uint32_t parts;
  } cases[] = {
      {"glyphs, the first of six bands", 1920, 1080, Content::kGlyphs, 0, 4},
      {"glyphs, a band between", 1920, 1080, Content::kGlyphs, 2, 4},
      {"flat, the last band, shorter and not cut evenly", 1920, 1080, Content::kFlat, 5, 4},
      {"rows longer than a part: one part a row", 100000, 3, Content::kGlyphs, 0, 3},
      {"a small image in one part", 640, 40, Content::kFlat, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Image image = MakeImage(c.width, c.height, c.content);
    const uint64_t bandRows = PngBandSet::BandRows(image.width);
    const uint64_t bandCount = (image.height + bandRows - 1) / bandRows;
    const bool first = c.band == 0;
    const bool last = c.band + 1 == bandCount;
    PngBand whole;
    whole.firstRow = c.band * bandRows;
    whole.endRow = std::min(image.height, whole.firstRow + bandRows);
    const uint64_t lineBytes = image.width * 3 + 1;
    EXPECT_EQ(PngBandEncoder::PartsOf(whole.endRow - whole.firstRow, lineBytes), c.parts);

    PngBandEncoder encoder(image.view(), candidates, 1, PngLazyBands::kRepetitive);
    ASSERT_TRUE(encoder.encode(&whole, first, last));
    ASSERT_EQ(whole.partSizes.size(), c.parts);

    PngBand shared;
    shared.firstRow = whole.firstRow;
    shared.endRow = whole.endRow;
    PngBandEncoder beginner(image.view(), candidates, 1, PngLazyBands::kRepetitive);
    ASSERT_TRUE(beginner.begin(&shared, first, last));
    ASSERT_EQ(shared.partSizes.size(), c.parts);
    for (uint32_t part = c.parts; part-- > 0;) {
      PngBandEncoder other(image.view(), candidates, 1, PngLazyBands::kRepetitive);
      ASSERT_TRUE(other.encodePart(&shared, part, last));
    }
    PngBandEncoder::joinParts(&shared);
    EXPECT_TRUE(std::memcmp(shared.chunks.data(), whole.chunks.data(), whole.size) == 0 &&
                shared.size == whole.size);
    EXPECT_EQ(shared.adler, whole.adler);

    const std::string data = IdatData(whole);
    uint64_t end = whole.header;
    for (uint32_t part = 0; part < c.parts; ++part) {
      SCOPED_TRACE("part " + std::to_string(part));
      EXPECT_LT(PngBandEncoder::PartStart(whole, part), PngBandEncoder::PartStart(whole, part + 1));
      end += whole.partSizes[part];
      if (last && part + 1 == c.parts) continue;
      ASSERT_GE(end, 4u);
      EXPECT_EQ(data.compare(end - 4, 4, std::string("\0\0\xFF\xFF", 4)), 0);
    }
    EXPECT_EQ(end, data.size());

    std::string filtered;
    const uint64_t rowBytes = image.width * 3;
    for (uint64_t row = whole.firstRow; row < whole.endRow; ++row) {
      const uint8_t* current = image.rgb.data() + row * rowBytes;
      std::string line(lineBytes, '\0');
      whole.filter(current, row == 0 ? nullptr : current - rowBytes, rowBytes,
                   reinterpret_cast<uint8_t*>(line.data()));
      filtered += line;
    }
    EXPECT_TRUE(Inflate(data.substr(whole.header), filtered.size()) == filtered);
    EXPECT_EQ(whole.adler, adler32(1, reinterpret_cast<const Bytef*>(filtered.data()),
                                   static_cast<uInt>(filtered.size())));
  }
}

// How far a lazy band walks its hash chains follows from its sample: the bitmap terminal's glyphs,
// repeated pixel for pixel, try the most candidates, whose longest matches lie deep in the
// chain; anti-aliased text and the dashboard's panels try fewer; the photograph stays with ISA-L.
TEST(PngBandEncoderTest, TheMostRepetitiveBandsTryTheMostChainedCandidates) {
  const std::vector<PngRowFilter> candidates = {&FilterPngRowAdaptively, &LeaveUnfiltered};
  const struct {
    const char* name;
    ScreenScene scene;
    int chainCandidates;  // 0: the band goes to ISA-L
  } cases[] = {
      {"bitmap terminal", ScreenScene::kTerminalBitmap, 8},
      {"anti-aliased editor", ScreenScene::kEditorAntialiased, 4},
      {"dashboard", ScreenScene::kDashboard, 4},
      {"photograph", ScreenScene::kPhotograph, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Image image{1920, 1080, PaintScreenScene(c.scene, 1920, 1080)};
    const uint64_t bandRows = PngBandSet::BandRows(image.width);
    PngBandEncoder encoder(image.view(), candidates, 1, PngLazyBands::kRepetitive);
    for (uint64_t firstRow = 0; firstRow < image.height; firstRow += bandRows) {
      SCOPED_TRACE("band from row " + std::to_string(firstRow));
      PngBand band;
      band.firstRow = firstRow;
      band.endRow = std::min(image.height, firstRow + bandRows);
      ASSERT_TRUE(encoder.begin(&band, firstRow == 0, band.endRow == image.height));
      EXPECT_EQ(band.partSizes.empty() ? 0 : band.chainCandidates, c.chainCandidates);
    }
  }
}

}  // namespace
