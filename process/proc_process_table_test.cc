/*
 * Checks the two parsers on literal text, then the table on a real forked child. The case lists
 * hold broken input next to valid input, and the last test steps the child through running, zombie
 * and collected, with a pipe deciding when it may end.
 */
#include "process/proc_process_table.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/proc_probe.h"
#include "tests/support/wait_until.h"

namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::Not;

TEST(ParseProcStatTest, ReadsStateAndParentAfterTheLastParenthesis) {
  const struct {
    const char* text;
    bool parsed;
    char state;
    pid_t parent;
  } cases[] = {
      {"4242 (sleep) S 17 4242 4242 0 -1 4194560", true, 'S', 17},
      {"4242 (a) Z 9 (b) R 1 2 3", true, 'R', 1},  // a name that looks like fields
      {"7 (with space) Z 1", true, 'Z', 1},
      {"7 ()) T 0 7", true, 'T', 0},
      {"7 (x) S", false, '?', -1},
      {"7 (x) S -3 7", false, '?', -1},
      {"7 (x) S 1x 7", false, '?', -1},
      {"7 (x)S 1 7", false, '?', -1},
      {"7 (x", false, '?', -1},
      {"", false, '?', -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    char state = '?';
    pid_t parent = -1;
    EXPECT_EQ(ParseProcStat(c.text, &state, &parent), c.parsed);
    // Both variables start from values that no valid case yields, so after a failed parse these
    // checks show that the outputs were left alone.
    EXPECT_EQ(state, c.state);
    EXPECT_EQ(parent, c.parent);
  }
}

// Text that is no number ends the list, so the 13 after x is lost; zero, negative and too large
// numbers are only skipped, so 6 is still read.
TEST(ParseChildrenListTest, ReadsEachNumber) {
  const struct {
    const char* text;
    std::vector<pid_t> pids;
  } cases[] = {
      {"", {}},
      {"12 ", {12}},
      {"12 13 4000000 ", {12, 13, 4000000}},
      {"12 x 13 ", {12}},
      {"-4 0 5 99999999999 6 ", {5, 6}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_THAT(ParseChildrenList(c.text), ElementsAreArray(c.pids));
  }
}

// A child of this process as the real table sees it: listed and alive, then ended and
// still listed, then collected and gone.
TEST(ProcProcessTableTest, FollowsARealChildFromLifeToCollection) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    char go = 0;
    // The child blocks here until the byte arrives, so it stays alive during the first checks. It
    // holds its own copy of the write end, so closing the parent's would not release it.
    _exit(read(ready[0], &go, 1) == 1 ? 0 : 1);
  }
  close(ready[0]);
  ProcProcessTable table;
  EXPECT_THAT(table.childrenOf(getpid()), Contains(child));
  EXPECT_FALSE(table.hasEnded(child));

  ASSERT_EQ(write(ready[1], "g", 1), 1);
  close(ready[1]);
  EXPECT_TRUE(WaitUntil([&] { return LivenessOf(child) == Liveness::kZombie; }, 10000));
  EXPECT_TRUE(table.hasEnded(child));
  EXPECT_THAT(table.childrenOf(getpid()), Contains(child));

  // collect does not wait, so the child must already be a zombie here.
  table.collect(child);
  EXPECT_EQ(LivenessOf(child), Liveness::kGone);
  EXPECT_THAT(table.childrenOf(getpid()), Not(Contains(child)));
  EXPECT_TRUE(table.hasEnded(child));
  EXPECT_EQ(waitpid(child, nullptr, WNOHANG), -1) << "collected twice";
}

}  // namespace
