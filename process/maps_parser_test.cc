/*
 * Feeds literal maps text to ParseMaps and checks both result lists, first with single lines of
 * differing permissions and paths, then with a line too long for the parser's buffer.
 */
#include "process/maps_parser.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace {

TEST(ParseMapsTest, ExecutableRegionsAreExecutableAndNotWritable) {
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
    // The rw-p mapping of a file is listed as a library yet gives no region, while [vsyscall]
    // gives a region but has no '/'.
    EXPECT_EQ(info.executableRegions.size(), c.executable ? 1u : 0u);
    EXPECT_EQ(info.libraryLines,
              c.library ? std::vector<std::string>{c.line} : std::vector<std::string>{});
  }
  MapsInfo info = ParseMaps(cases[5].line);
  ASSERT_EQ(info.executableRegions.size(), 1u);
  EXPECT_EQ(info.executableRegions[0].start, 0xffffffffff600000u);
  EXPECT_EQ(info.executableRegions[0].end, 0xffffffffff601000u);
}

TEST(ParseMapsTest, LongLineIsSplitInto511CharacterPieces) {
  // This line has 50 + 1100 + 8 = 1158 characters, so it is cut into pieces of 511, 511 and 136.
  std::string line =
      "7f1000000000-7f1000002000 r-xp 00000000 08:02 99 /" + std::string(1100, 'a') + "/lib.so\n";
  std::string text = line + "00400000-00401000 r--p 00000000 08:01 1 /bin/x\n";
  MapsInfo info = ParseMaps(text);
  ASSERT_EQ(info.libraryLines.size(), 3u);
  EXPECT_EQ(info.libraryLines[0], line.substr(0, 511));  // holds the first '/'
  // The middle piece holds no '/' and is not listed.
  EXPECT_EQ(info.libraryLines[1], line.substr(1022));
  EXPECT_EQ(info.libraryLines[2], "00400000-00401000 r--p 00000000 08:01 1 /bin/x\n");
  // Of the long line only the first piece parses as a range: the others start with hex digits, but
  // no '-' follows them.
  EXPECT_EQ(info.executableRegions.size(), 1u);
}

}  // namespace
