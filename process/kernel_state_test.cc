/*
 * Checks the State value taken from fixed status texts, and the state read for this process and
 * for a pid that cannot exist.
 */
#include "process/kernel_state.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

TEST(ParseStatusStateTest, ReadsTheStateLine) {
  const struct {
    const char* text;
    const char* state;
  } cases[] = {
      {"Name:\tsleep\nUmask:\t0022\nState:\tD (disk sleep)\nTgid:\t7\n", "D (disk sleep)"},
      {"Name:\tx\nState:\tS (sleeping)", "S (sleeping)"},  // no newline at the end
      {"Name:\tState: R (running)\nState:\tt (tracing stop)\n", "t (tracing stop)"},
      {"Name:\tx\nState:\t\nTgid:\t7\n", ""},
      {"Name:\tx\nTgid:\t7\n", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseStatusState(c.text), c.state);
  }
}

TEST(KernelStateOfTest, NamesALiveProcessAndNotAGoneOne) {
  // A process reading its own status is running at that moment, so the answer is certain.
  EXPECT_EQ(KernelStateOf(getpid()), "R (running)");
  EXPECT_EQ(KernelStateOf(-1), "unknown");
}

}  // namespace
