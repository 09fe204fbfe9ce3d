/*
 * Feeds walked stacks, innermost frame first, through KeptFrames and compares the folded,
 * shortened list with a written table. The frames go in one by one through add(), depth() must
 * then equal the number walked, and take() hands over the entries to compare. Each row sets its
 * own bound, so a fresh KeptFrames is built per row.
 */
#include "process/crash/kept_frames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

BacktraceFrame At(uint64_t address) {
  BacktraceFrame frame;
  frame.address = address;
  frame.function = "f" + std::to_string(address);
  return frame;
}

// An entry as the test writes it: its address, how many frames it stands for, and how many
// frames before it were cut.
struct Entry {
  uint64_t address;
  size_t repeats;
  size_t notShownBefore;
};

struct KeepCase {
  std::string name;
  size_t maxEntries;
  std::vector<uint64_t> walked;  // the addresses of the frames, innermost first
  std::vector<Entry> kept;
};

TEST(KeptFramesTest, FoldsRunsAndKeepsTheFirstAndTheLastEntries) {
  // notShownBefore counts frames, not folded entries: with a bound of 3, the run 3, 3 and the
  // frame 4 are cut, so the entry for 5 has 3 before it.
  const std::vector<KeepCase> cases = {
      {"short stack as it is", 8, {1, 2, 3}, {{1, 1, 0}, {2, 1, 0}, {3, 1, 0}}},
      {"a recursion is one entry", 4, {1, 2, 2, 2, 2, 2, 3}, {{1, 1, 0}, {2, 5, 0}, {3, 1, 0}}},
      {"the middle is cut", 4, {1, 2, 3, 4, 5, 6, 7}, {{1, 1, 0}, {2, 1, 0}, {6, 1, 3}, {7, 1, 0}}},
      {"a run across the cut", 3, {1, 2, 3, 3, 4, 5, 5, 5}, {{1, 1, 0}, {2, 1, 0}, {5, 3, 3}}},
      {"an odd bound keeps more first", 3, {1, 2, 3, 4, 5}, {{1, 1, 0}, {2, 1, 0}, {5, 1, 2}}},
      {"same frames apart are not a run",
       8,
       {1, 2, 1, 2},
       {{1, 1, 0}, {2, 1, 0}, {1, 1, 0}, {2, 1, 0}}},
  };
  for (const KeepCase& c : cases) {
    SCOPED_TRACE(c.name);
    KeptFrames kept(c.maxEntries);
    for (uint64_t address : c.walked) kept.add(At(address));
    EXPECT_EQ(kept.depth(), c.walked.size());
    const std::vector<BacktraceFrame> entries = kept.take();
    // Fatal on a mismatch, since the loop indexes c.kept by positions in entries.
    ASSERT_EQ(entries.size(), c.kept.size());
    for (size_t i = 0; i < entries.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(entries[i].address, c.kept[i].address);
      EXPECT_EQ(entries[i].function, "f" + std::to_string(c.kept[i].address));
      EXPECT_EQ(entries[i].repeats, c.kept[i].repeats);
      EXPECT_EQ(entries[i].notShownBefore, c.kept[i].notShownBefore);
    }
  }
}

}  // namespace
