/*
 * Checks PlanCoreSegments on smaps text that Entry builds, with a lambda in place of the look for
 * an ELF header. The first test runs a table of single mappings, each 0x2000 bytes long, and
 * compares the bytes kept; the second checks the order and permissions of two mappings.
 */
#include "process/crash/core_segments.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A smaps entry: its header line, its Anonymous field and its flags.
std::string Entry(const std::string& header, int anonymousKb, const std::string& flags) {
  // The Size line stands for the fields that the parser passes over. Its value stays 8 kB even for
  // a header that spans 4 kB, as sizes come from the addresses.
  return header + "\nSize:                  8 kB\nAnonymous:      " + std::to_string(anonymousKb) +
         " kB\nVmFlags: " + flags + "\n";
}

TEST(CoreSegmentsTest, KeepsWhatTheDefaultFilterKeeps) {
  struct Case {
    const char* header;
    int anonymousKb;
    const char* flags;
    // The callback's answer. It is true for the libc row at offset 0x2000 too, which still expects
    // 0 because the offset rules the mapping out before the callback is asked.
    bool elf;
    uint64_t dumpBytes;
  } cases[] = {
      {"1000-3000 rw-p 00000000 00:00 0                  [heap]", 4, "rd wr mr mw me ac", false,
       0x2000},
      {"1000-3000 rw-p 00000000 00:00 0 ", 0, "rd wr mr mw me ac", false, 0},
      {"1000-3000 r-xp 00000000 08:01 42                 /usr/lib/libc.so.6", 0, "rd ex mr mw me",
       true, 0x1000},
      {"1000-3000 r--p 00000000 08:01 42                 /usr/share/locale.bin", 0, "rd mr mw me",
       false, 0},
      {"1000-3000 r-xp 00002000 08:01 42                 /usr/lib/libc.so.6", 0, "rd ex mr mw me",
       true, 0},
      {"1000-3000 rw-p 00005000 08:01 42                 /usr/lib/libc.so.6", 8,
       "rd wr mr mw me ac", false, 0x2000},
      {"1000-3000 rw-s 00000000 00:01 7                  /dev/zero (deleted)", 0, "rd wr sh mr mw",
       false, 0x2000},
      {"1000-3000 rw-s 00000000 08:01 42                 /var/shared.db", 0, "rd wr sh mr mw",
       false, 0},
      {"1000-3000 rw-p 00000000 00:00 0 ", 8, "rd wr mr mw me dd", false, 0},
      {"1000-3000 r--p 00000000 00:00 0                  [vvar]", 0, "rd mr pf io de dd", false, 0},
      {"1000-3000 r-xp 00000000 00:00 0                  [vdso]", 0, "rd ex mr mw me de", true,
       0x2000},
  };
  for (const Case& test : cases) {
    // Names the failing row, since the rows share the checks below.
    SCOPED_TRACE(test.header);
    uint64_t asked = 0;
    const std::vector<CoreSegment> segments =
        PlanCoreSegments(Entry(test.header, test.anonymousKb, test.flags), [&](uint64_t address) {
          asked = address;
          return test.elf;
        });
    // Ends the test here on a wrong count, before segments[0] could index an empty vector.
    ASSERT_EQ(segments.size(), 1U);
    EXPECT_EQ(segments[0].start, 0x1000U);
    EXPECT_EQ(segments[0].end, 0x3000U);
    EXPECT_EQ(segments[0].dumpBytes, test.dumpBytes);
  }
}

TEST(CoreSegmentsTest, KeepsEveryMappingInOrderWithItsPermissions) {
  const std::string smaps = Entry("1000-2000 r-xp 00000000 08:01 42 /bin/t", 0, "rd ex") +
                            Entry("2000-4000 rw-p 00000000 00:00 0 [stack]", 4, "rd wr gd");
  const std::vector<CoreSegment> segments = PlanCoreSegments(smaps, [](uint64_t) { return false; });
  ASSERT_EQ(segments.size(), 2U);
  EXPECT_TRUE(segments[0].readable && segments[0].executable && !segments[0].writable);
  // Unwritten file memory without an ELF header keeps no bytes, yet the mapping is still listed.
  EXPECT_EQ(segments[0].dumpBytes, 0U);
  EXPECT_TRUE(segments[1].readable && segments[1].writable && !segments[1].executable);
  EXPECT_EQ(segments[1].start, 0x2000U);
  EXPECT_EQ(segments[1].dumpBytes, 0x2000U);
}

}  // namespace
