#include "capture/conversion_batches.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "capture/fake_screen_source.h"
#include "capture/helper_threads.h"
#include "capture/ximage_conversion.h"

// After gtest: Xlib's macros (None, Bool) break its headers.
#include <X11/Xlib.h>

namespace {

// However many helpers share the batches, and whenever they start (before the taking thread,
// or only once it has taken every batch), the taking thread gets the batches in order, each
// converted as ConvertXImageRows converts it when it is taken, and the rows above the first
// are left alone.
TEST(ConversionBatchesTest, EveryRowConvertedInOrderWithAnyHelpers) {
  const struct {
    const char* name;
    int height;
    int firstRow;
    int batchRows;
    int helpers;
    bool helpersStartLate;
  } kCases[] = {
      {"no helper", 100, 0, 7, 0, false},
      {"three helpers", 100, 0, 7, 3, false},
      {"rows from the middle on", 100, 37, 10, 2, false},
      {"one batch", 5, 0, 45, 3, false},
      {"batch rows dividing the rows", 90, 0, 9, 8, false},
      {"no rows", 100, 100, 10, 2, false},
      {"helpers that start late", 100, 3, 7, 3, true},
      {"batches of single rows", 64, 0, 1, 4, false},
  };
  uint32_t seed = 1;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const int width = 61;
    FakeScreenSource screen(width, c.height);
    screen.randomize(seed++);
    const XImage* image = screen.fetch();
    ASSERT_NE(image, nullptr);
    const size_t rowBytes = static_cast<size_t>(width) * 3;
    std::vector<uint8_t> expected(rowBytes * c.height);
    ConvertXImage(*image, screen.pixelFormat(), expected.data());
    std::fill_n(expected.begin(), rowBytes * c.firstRow, 0xaa);
    std::vector<uint8_t> rgb(expected.size(), 0xaa);

    ConversionBatches batches(*image, screen.pixelFormat(), c.firstRow, c.batchRows, rgb.data());
    HelperThreads helpers;
    if (!c.helpersStartLate) {
      for (int i = 0; i < c.helpers; ++i) helpers.start(&ConversionBatches::helperMain, &batches);
    }
    int taken = c.firstRow;
    int batchCount = 0;
    while (!batches.taken()) {
      const int inOrder = batches.takeNext();
      ++batchCount;
      EXPECT_EQ(inOrder, std::min(c.height, taken + c.batchRows));
      EXPECT_GE(batches.convertedRows(), inOrder);
      EXPECT_EQ(std::memcmp(rgb.data(), expected.data(), rowBytes * inOrder), 0);
      taken = inOrder;
    }
    if (c.helpersStartLate) {
      for (int i = 0; i < c.helpers; ++i) helpers.start(&ConversionBatches::helperMain, &batches);
    }
    for (int i = 0; i < c.helpers; ++i) helpers.join(static_cast<size_t>(i));
    EXPECT_EQ(batchCount, batches.count());
    EXPECT_EQ(batches.count(), (c.height - c.firstRow + c.batchRows - 1) / c.batchRows);
    EXPECT_EQ(batches.convertedRows(), c.height);
    EXPECT_EQ(rgb, expected);
  }
}

}  // namespace
