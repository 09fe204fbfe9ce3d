#include "process/crash/dump_ranges.h"

#include <vector>

#include "gtest/gtest.h"

namespace {

TEST(DumpRangesTest, MergesOverlappingAndTouchingRangesKeepingOrder) {
  struct Case {
    const char* name;
    std::vector<AddressRange> added;
    std::vector<AddressRange> expected;
  };
  const Case cases[] = {
      {"disjoint, added out of order", {{300, 400}, {100, 200}}, {{100, 200}, {300, 400}}},
      {"overlapping", {{100, 200}, {150, 250}}, {{100, 250}}},
      {"touching at the end", {{100, 200}, {200, 300}}, {{100, 300}}},
      {"touching at the start", {{200, 300}, {100, 200}}, {{100, 300}}},
      {"one apart", {{100, 200}, {201, 300}}, {{100, 200}, {201, 300}}},
      {"inside", {{100, 400}, {200, 300}}, {{100, 400}}},
      {"bridging three", {{100, 200}, {300, 400}, {500, 600}, {150, 550}}, {{100, 600}}},
      {"bridging two of three",
       {{100, 200}, {300, 400}, {500, 600}, {350, 500}},
       {{100, 200}, {300, 600}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DumpRanges ranges;
    for (const AddressRange& range : c.added) {
      ranges.add(range);
    }
    EXPECT_EQ(ranges.ranges(), c.expected);
  }
}

}  // namespace
