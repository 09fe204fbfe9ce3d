/*
 * Runs both parsers on literal maps text and compares the results with written values. The
 * ParseMaps tests cover which mappings become executable regions, which pieces are listed as
 * library lines, and how an overlong line is split. The ParseMappings test covers ranges, offsets
 * and names, a line that does not parse, and a last line without a newline.
 */
#include "process/crash/maps_parser.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace {

TEST(ParseMapsTest, ExecutableRegionsAreExecutableAndNotWritable) {
  // The two results are independent: a writable mapping of a file is listed but gives no region,
  // while [vsyscall] gives a region but, having no '/', is not listed.
  struct Case {
    const char* line;
    bool executable;
    bool library;
  };
  const Case cases[] = {
      {"00400000-00452000 r-xp 00000000 08:02 173521 /usr/bin/target\n", true, true},
      {"00651000-00652000 rw-p 00051000 08:02 173521 /usr/bin/target\n", false, true},
      {"7f0000000000-7f0000001000 rwxp 00000000 00:00 0 \n", false, false},
      {"7f0000002000-7f0000003000 ---p 00000000 00:00 0 \n", false, false},
      {"7ffd00000000-7ffd00021000 rw-p 00000000 00:00 0          [stack]\n", false, false},
      {"ffffffffff600000-ffffffffff601000 --xp 00000000 00:00 0  [vsyscall]\n", true, false},
      {"7f0000004000-7f0000005000 r-xp 00000000 08:02 12 /lib/no newline", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    MapsInfo info = ParseMaps(c.line);
    EXPECT_EQ(info.executableRegions.size(), c.executable ? 1u : 0u);
    EXPECT_EQ(info.libraryLines,
              c.library ? std::vector<std::string>{c.line} : std::vector<std::string>{});
  }
  // The [vsyscall] row, whose addresses have the top bit set and must come through as unsigned
  // 64-bit values.
  MapsInfo info = ParseMaps(cases[5].line);
  ASSERT_EQ(info.executableRegions.size(), 1u);
  EXPECT_EQ(info.executableRegions[0].start, 0xffffffffff600000u);
  EXPECT_EQ(info.executableRegions[0].end, 0xffffffffff601000u);
}

TEST(ParseMapsTest, LongLineIsSplitInto511CharacterPieces) {
  // 50 characters up to the first '/', 1100 letters and 8 at the end make 1158, which splits into
  // pieces of 511, 511 and 136.
  std::string line =
      "7f1000000000-7f1000002000 r-xp 00000000 08:02 99 /" + std::string(1100, 'a') + "/lib.so\n";
  std::string text = line + "00400000-00401000 r--p 00000000 08:01 1 /bin/x\n";
  MapsInfo info = ParseMaps(text);
  ASSERT_EQ(info.libraryLines.size(), 3u);
  EXPECT_EQ(info.libraryLines[0], line.substr(0, 511));  // holds the first '/'
  // The middle piece holds no '/' and is not listed.
  EXPECT_EQ(info.libraryLines[1], line.substr(1022));
  EXPECT_EQ(info.libraryLines[2], "00400000-00401000 r--p 00000000 08:01 1 /bin/x\n");
  // Only the first piece starts with an executable range: the other two start with letters that no
  // dash follows, and the second line is r--p.
  EXPECT_EQ(info.executableRegions.size(), 1u);
}

TEST(ParseMappingsTest, TakesEachLinesRangeOffsetAndName) {
  const std::string text =
      "00400000-00452000 r-xp 00001000 08:02 173521                     /usr/bin/target\n"
      "7f0000000000-7f0000001000 rwxp 00000000 00:00 0 \n"
      "7f0000001000-7f0000002000 r-xs 00000000 00:01 2052               /memfd:jit (deleted)\n"
      "not a mapping\n"
      "7ffc00000000-7ffc00002000 r-xp 00000000 00:00 0                  [vdso]\n"
      "ffffffffff600000-ffffffffff601000 --xp 00000000 00:00 0          [vsyscall]";
  const std::vector<Mapping> mappings = ParseMappings(text);
  // Six lines, of which "not a mapping" is skipped; fatal, so that the loop cannot index past the
  // five expected rows.
  ASSERT_EQ(mappings.size(), 5u);
  const struct {
    uint64_t start;
    uint64_t end;
    uint64_t offset;
    const char* name;
  } expected[] = {
      {0x400000, 0x452000, 0x1000, "/usr/bin/target"},
      {0x7f0000000000, 0x7f0000001000, 0, ""},
      {0x7f0000001000, 0x7f0000002000, 0, "/memfd:jit (deleted)"},
      {0x7ffc00000000, 0x7ffc00002000, 0, "[vdso]"},
      {0xffffffffff600000, 0xffffffffff601000, 0, "[vsyscall]"},
  };
  for (size_t i = 0; i < mappings.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(mappings[i].start, expected[i].start);
    EXPECT_EQ(mappings[i].end, expected[i].end);
    EXPECT_EQ(mappings[i].offset, expected[i].offset);
    EXPECT_EQ(mappings[i].name, expected[i].name);
  }
  EXPECT_TRUE(ParseMappings("").empty());
  // A line cut before its inode is no mapping.
  EXPECT_TRUE(ParseMappings("00400000-00452000 r-xp 00001000 08:02").empty());
}

}  // namespace
