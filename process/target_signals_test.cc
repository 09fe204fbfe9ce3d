#include "process/target_signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace {

// A stat line of a thread: fields 33 and 34 hold the ignored and caught masks.
std::string StatLine(const std::string& name, const std::string& ignored,
                     const std::string& caught) {
  std::string line = "4242 (" + name + ") S";
  for (int field = 4; field <= 32; ++field) line += " " + std::to_string(field * 3);
  return line + " " + ignored + " " + caught + " 0 0 0 17 3 0 0 0 0 0\n";
}

TEST(ParseStatSignalMasksTest, ReadsTheMasksAfterTheName) {
  struct Case {
    std::string name;
    const char* ignored;
    const char* caught;
    uint64_t ignoredMask;
    uint64_t caughtMask;
  };
  const Case cases[] = {
      {"java", "4096", "17663", 4096, 17663},
      {"a) b (c) 1 2 3", "0", "1024", 0, 1024},  // the name may hold ") " and digits
      {"", "18446744073709551615", "9223372036854775808", UINT64_MAX, uint64_t{1} << 63},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string line = StatLine(c.name, c.ignored, c.caught);
    uint64_t ignored = 1;
    uint64_t caught = 1;
    ASSERT_TRUE(ParseStatSignalMasks(line.data(), line.size(), &ignored, &caught));
    EXPECT_EQ(ignored, c.ignoredMask);
    EXPECT_EQ(caught, c.caughtMask);
  }
}

TEST(ParseStatSignalMasksTest, RefusesWhatIsNotAStatLine) {
  const std::string whole = StatLine("java", "4096", "17663");
  const std::string cases[] = {
      "",
      "4242 java S 1 2 3",                               // no name in parentheses
      whole.substr(0, whole.find(" 17663")),             // cut before the caught mask
      StatLine("java", "4096", "-1"),                    // not a number
      StatLine("java", "40x96", "1"),                    // not a number
      StatLine("java", "4096", "18446744073709551616"),  // beyond 64 bits
      StatLine("java", "", "17663"),                     // an empty field
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    uint64_t ignored = 0;
    uint64_t caught = 0;
    EXPECT_FALSE(ParseStatSignalMasks(text.data(), text.size(), &ignored, &caught));
  }
  // Every prefix that ends before the caught mask's field does is refused: it may have lost
  // digits of the mask.
  const size_t maskEnd = whole.find(" 0 0 0 17");
  for (size_t length = 0; length <= maskEnd; ++length) {
    uint64_t ignored = 0;
    uint64_t caught = 0;
    EXPECT_FALSE(ParseStatSignalMasks(whole.data(), length, &ignored, &caught)) << length;
  }
  uint64_t ignored = 0;
  uint64_t caught = 0;
  EXPECT_TRUE(ParseStatSignalMasks(whole.data(), maskEnd + 1, &ignored, &caught));
  EXPECT_EQ(caught, 17663u);
}

// The kernel's own text, for this process: a handler and an ignored signal show in their masks.
TEST(ParseStatSignalMasksTest, ReadsTheKernelsText) {
  struct sigaction handled = {};
  handled.sa_handler = [](int) {};
  struct sigaction ignoredAction = {};
  ignoredAction.sa_handler = SIG_IGN;
  struct sigaction oldUsr1;
  struct sigaction oldUsr2;
  ASSERT_EQ(sigaction(SIGUSR1, &handled, &oldUsr1), 0);
  ASSERT_EQ(sigaction(SIGUSR2, &ignoredAction, &oldUsr2), 0);
  char path[64];
  snprintf(path, sizeof(path), "/proc/%d/task/%d/stat", getpid(), getpid());
  FILE* file = fopen(path, "r");
  ASSERT_NE(file, nullptr);
  char text[1024];
  const size_t length = fread(text, 1, sizeof(text), file);
  fclose(file);
  sigaction(SIGUSR1, &oldUsr1, nullptr);
  sigaction(SIGUSR2, &oldUsr2, nullptr);
  uint64_t ignored = 0;
  uint64_t caught = 0;
  ASSERT_TRUE(ParseStatSignalMasks(text, length, &ignored, &caught));
  EXPECT_TRUE(caught & (uint64_t{1} << (SIGUSR1 - 1)));
  EXPECT_FALSE(ignored & (uint64_t{1} << (SIGUSR1 - 1)));
  EXPECT_TRUE(ignored & (uint64_t{1} << (SIGUSR2 - 1)));
  EXPECT_FALSE(caught & (uint64_t{1} << (SIGUSR2 - 1)));
}

}  // namespace
