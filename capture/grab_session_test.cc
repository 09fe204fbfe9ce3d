#include "capture/grab_session.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "capture/fake_screen_source.h"
#include "capture/md5_context.h"
#include "capture/png_writer.h"
#include "capture/ximage_conversion.h"
#include "log/logger.h"
#include "tests/support/logged_lines.h"

// After gtest: Xlib's macros (None, Bool) break its headers.
#include <X11/Xlib.h>

namespace {

std::vector<uint8_t> Bytes(const PixelView& pixels) {
  return std::vector<uint8_t>(pixels.data(), pixels.data() + pixels.byteCount());
}

// What the screen shows, converted afresh pixel by pixel.
std::vector<uint8_t> Fresh(FakeScreenSource* screen) {
  const XImage& image = *screen->fetch();
  std::vector<uint8_t> rgb(static_cast<size_t>(image.width) * image.height * 3, 0);
  ConvertXImagePerPixel(image, screen->pixelFormat(), rgb.data());
  return rgb;
}

// A session on a fake screen that the test keeps a pointer to.
struct Fixture {
  Fixture(int width, int height, int depth = 24) {
    FakeScreenSource::Format format;
    format.depth = depth;
    auto source = std::make_unique<FakeScreenSource>(width, height, format);
    screen = source.get();
    session = std::make_unique<GrabSession>(std::move(source));
  }
  FakeScreenSource* screen;
  std::unique_ptr<GrabSession> session;
};

// A grab over the previous grab: whatever changed, and wherever, the pixels are exactly a
// fresh conversion and the digest is the MD5 of those bytes, whether the previous digest was
// reused, resumed or not taken at all.
TEST(GrabSessionTest, GrabOverThePreviousGrab) {
  const int kWidth = 61;
  const int kHeight = 40;
  const struct {
    const char* name;
    int width, height;
    int changedRow;  // -1: nothing changes
    int changedColumn;
    bool previousDigestTaken;
    int depth;
  } kCases[] = {
      {"unchanged", kWidth, kHeight, -1, 0, true, 24},
      {"unchanged, no digest taken before", kWidth, kHeight, -1, 0, false, 24},
      {"first pixel", kWidth, kHeight, 0, 0, true, 24},
      {"middle row", kWidth, kHeight, 17, 30, true, 24},
      {"last pixel", kWidth, kHeight, kHeight - 1, kWidth - 1, true, 24},
      {"changed, no digest taken before", kWidth, kHeight, 3, 3, false, 24},
      // Converted and digested in several batches.
      {"tall image, change near the end", 700, 400, 398, 5, true, 24},
      {"tall image, change at the top", 700, 400, 0, 5, true, 24},
      {"through XGetPixel, last row", kWidth, kHeight, kHeight - 1, 3, true, 16},
      {"through XGetPixel, unchanged", kWidth, kHeight, -1, 0, true, 16},
  };
  uint32_t seed = 7;
  for (const auto& c : kCases) {
    // With the PNG started, the lower rows are converted on helper threads.
    for (bool encodeAhead : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.name << (encodeAhead ? ", PNG ahead" : ""));
      Fixture fixture(c.width, c.height, c.depth);
      fixture.screen->randomize(seed++);
      ASSERT_TRUE(fixture.session->grab(encodeAhead));
      if (c.previousDigestTaken) fixture.session->digest();
      if (c.changedRow >= 0) {
        const unsigned long pixel = fixture.screen->pixel(c.changedColumn, c.changedRow);
        fixture.screen->setPixel(c.changedColumn, c.changedRow, pixel ^ 0x0421);
      }
      ASSERT_TRUE(fixture.session->grab(encodeAhead));
      const std::vector<uint8_t> fresh = Fresh(fixture.screen);
      ASSERT_EQ(Bytes(fixture.session->pixels()), fresh);
      EXPECT_EQ(fixture.session->digest(), Md5DigestTextOf(fresh.data(), fresh.size()));
    }
  }
}

// Grab after grab, changing somewhere else each time, and now and then the screen's size
// (taller, shorter, wider, narrower): every digest is the MD5 of what was grabbed, however much
// of the earlier digests it reused.
TEST(GrabSessionTest, SeriesOfGrabs) {
  Fixture fixture(500, 300);  // 1500-byte rows: checkpoints fall inside rows
  FakeScreenSource* screen = fixture.screen;
  screen->randomize(3);
  const struct {
    int row, column;    // -1: nothing changes
    int width, height;  // a new size, 0 for none
  } kChanges[] = {{299, 499, 0, 0}, {0, 0, 0, 0},      {150, 10, 0, 0},  {-1, 0, 0, 0},
                  {11, 250, 0, 0},  {-1, 0, 500, 120}, {118, 1, 0, 0},   {10, 499, 0, 0},
                  {-1, 0, 0, 0},    {-1, 0, 500, 300}, {87, 3, 0, 0},    {-1, 0, 500, 900},
                  {5, 5, 0, 0},     {-1, 0, 641, 900}, {899, 640, 0, 0}, {-1, 0, 333, 900},
                  {450, 332, 0, 0}, {-1, 0, 0, 0}};
  int width = 500;
  int height = 300;
  for (const auto& change : kChanges) {
    SCOPED_TRACE(testing::Message() << "row " << change.row << " column " << change.column
                                    << " size " << change.width << "x" << change.height);
    if (change.height > 0) {
      width = change.width;
      height = change.height;
      screen->resize(width, height);
      screen->randomize(static_cast<uint32_t>(width + height));
    }
    if (change.row >= 0) {
      // A change outside the screen would not be one.
      ASSERT_LT(change.row, height);
      ASSERT_LT(change.column, width);
      const unsigned long pixel = screen->pixel(change.column, change.row);
      screen->setPixel(change.column, change.row, pixel ^ 0x10203);
    }
    ASSERT_TRUE(fixture.session->grab(false));
    EXPECT_EQ(fixture.session->pixels().width(), static_cast<uint64_t>(width));
    EXPECT_EQ(fixture.session->pixels().height(), static_cast<uint64_t>(height));
    EXPECT_EQ(screen->width(), static_cast<uint64_t>(width));
    EXPECT_EQ(screen->height(), static_cast<uint64_t>(height));
    const std::vector<uint8_t> fresh = Fresh(screen);
    ASSERT_EQ(Bytes(fixture.session->pixels()), fresh);
    EXPECT_EQ(fixture.session->digest(), Md5DigestTextOf(fresh.data(), fresh.size()));
  }
}

// A pixel format without masks or colours gives no grab, never a made-up picture, and says
// which format it was; the screen was fetched, so the source is neither lost nor refusing.
TEST(GrabSessionTest, UnconvertibleFormatGivesNoGrab) {
  for (int depth : {1, 8, 12}) {
    SCOPED_TRACE(depth);
    Fixture fixture(4, 3, depth);
    fixture.screen->randomize(99);
    EXPECT_FALSE(fixture.session->grab(false));
    EXPECT_FALSE(fixture.session->sourceLost());
    EXPECT_TRUE(fixture.session->unconvertible());
    EXPECT_EQ(fixture.session->unconvertibleFormat(), "fake depth " + std::to_string(depth));
    EXPECT_EQ(fixture.session->pixels().width(), 0u);
    EXPECT_EQ(fixture.session->digest(), "");
    std::string png;
    EXPECT_FALSE(fixture.session->encode(&png));
  }
}

// The PNG is the encoder's file of the grabbed pixels whether it was started with the grab or
// made afterwards; either way the source is asked to give back at least as much of its memory
// as the file takes, so that the two never add up.
TEST(GrabSessionTest, EncodesTheGrabAheadOrAfterwards) {
  // What follows the last band: the zlib trailer's new chunk CRC, then IEND.
  constexpr uint64_t kAfterBands = 4 + 12;
  Logger logger(FINEST, false);
  Fixture fixture(300, 200);
  fixture.screen->randomize(5);
  for (bool ahead : {true, false, true}) {
    SCOPED_TRACE(ahead ? "ahead" : "afterwards");
    ASSERT_TRUE(fixture.session->grab(ahead));
    std::string png;
    ASSERT_TRUE(fixture.session->encode(&png));
    PngWriter reference(fixture.session->pixels());
    ASSERT_TRUE(reference.write());
    EXPECT_EQ(png, reference.releaseBytes());
    EXPECT_GE(fixture.screen->released + kAfterBands, png.size());
    fixture.screen->setPixel(1, 1, 0x123456);
  }
  EXPECT_TRUE(LoggedLines(logger).empty());
}

// Without a grab held (none yet, or the last one refused) there is nothing to digest or
// encode, and nothing is logged; a PNG that cannot be made is logged by the encode step.
TEST(GrabSessionTest, StepsWithoutAGrabAndFailedEncodings) {
  Logger logger(FINEST, false);
  Fixture fixture(8, 8);
  std::string png = "stale";
  EXPECT_EQ(fixture.session->digest(), "");
  EXPECT_FALSE(fixture.session->encode(&png));
  EXPECT_EQ(png, "");
  EXPECT_EQ(fixture.session->pixels().byteCount(), 0u);

  ASSERT_TRUE(fixture.session->grab(true));
  fixture.screen->refuse(true);
  EXPECT_FALSE(fixture.session->grab(true));
  EXPECT_EQ(fixture.session->digest(), "");
  EXPECT_FALSE(fixture.session->encode(&png));
  EXPECT_TRUE(LoggedLines(logger).empty());

  Fixture empty(0, 5);
  for (bool ahead : {true, false}) {
    SCOPED_TRACE(ahead ? "ahead" : "afterwards");
    ASSERT_TRUE(empty.session->grab(ahead));
    EXPECT_EQ(empty.session->digest(), Md5DigestTextOf(nullptr, 0));
    EXPECT_FALSE(empty.session->encode(&png));
    EXPECT_EQ(TakeLoggedLines(logger),
              std::vector<std::string>{"[WARNING] " + std::string(kPngFailure)});
  }
}

}  // namespace
