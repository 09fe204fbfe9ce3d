#include "log/logger.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/logged_lines.h"

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/zdv-logger-XXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    std::remove(name);  // the logger must create it
    path = name;
  }
  void TearDown() override { std::remove(path.c_str()); }
  std::string path;
};

TEST_F(LoggerTest, InstanceIsTheLiveLogger) {
  Logger logger(WARNING, false);
  EXPECT_EQ(&Logger::instance(), &logger);
}

TEST_F(LoggerTest, ThresholdFiltersBufferConsoleAndFile) {
  struct Case {
    int32_t threshold;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {INFO, {"[INFO]    info", "[WARNING] warning", "[SEVERE]  severe"}},
      {WARNING, {"[WARNING] warning", "[SEVERE]  severe"}},
      {SEVERE, {"[SEVERE]  severe"}},
      {FINEST,
       {"[FINEST]  finest", "[FINE]    fine", "[INFO]    info", "[WARNING] warning",
        "[SEVERE]  severe"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.threshold);
    std::remove(path.c_str());
    Logger logger(c.threshold, true);
    logger.setLogFile(path);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    logger.log(FINEST, "finest");
    logger.log(FINE, "fine");
    logger.log(INFO, "info");
    logger.log(WARNING, "warning");
    logger.log(SEVERE, "severe");
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();

    EXPECT_EQ(TakeLoggedLines(logger), c.expected);
    std::string fileText;
    for (const std::string& line : c.expected) fileText += line + "\n";
    EXPECT_EQ(ReadFile(path), fileText);
    for (const std::string& line : c.expected) {
      EXPECT_NE((out + err).find(line), std::string::npos) << line;
    }
    EXPECT_EQ(out.find("finest") != std::string::npos, c.threshold <= FINEST);
    EXPECT_EQ(out.find("fine\x1b") != std::string::npos, c.threshold <= FINE);
    EXPECT_EQ(out.find("info") != std::string::npos, c.threshold <= INFO);
  }
}

TEST_F(LoggerTest, RepeatNotes) {
  Logger logger(FINEST, false);

  logger.log(INFO, "A");
  logger.log(INFO, "A");
  logger.log(INFO, "A");
  logger.log(INFO, "B");
  EXPECT_EQ(
      TakeLoggedLines(logger),
      (std::vector<std::string>{"[INFO]    A", "Last message repeated 2 times", "[INFO]    B"}));

  logger.log(INFO, "A");
  logger.log(INFO, "A");
  EXPECT_EQ(TakeLoggedLines(logger),
            (std::vector<std::string>{"[INFO]    A", "Last message repeated 1 time"}));

  // A drain ends the run: the same entry starts the new buffer.
  logger.log(INFO, "A");
  EXPECT_EQ(TakeLoggedLines(logger), (std::vector<std::string>{"[INFO]    A"}));

  // The tag takes part in the comparison.
  logger.log(INFO, "A");
  logger.log(WARNING, "A");
  EXPECT_EQ(TakeLoggedLines(logger), (std::vector<std::string>{"[INFO]    A", "[WARNING] A"}));
}

TEST_F(LoggerTest, ClearDropsPendingRepeatNote) {
  Logger logger(INFO, false);
  logger.log(INFO, "A");
  logger.log(INFO, "A");
  logger.clearMessages();
  EXPECT_EQ(logger.messageCount(), 0u);
  logger.log(INFO, "B");
  EXPECT_EQ(TakeLoggedLines(logger), (std::vector<std::string>{"[INFO]    B"}));
}

TEST_F(LoggerTest, RepeatsReachConsoleAndFileInFull) {
  Logger logger(INFO, true);
  logger.setLogFile(path);
  testing::internal::CaptureStdout();
  logger.log(INFO, "A");
  logger.log(INFO, "A");
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(ReadFile(path), "[INFO]    A\n[INFO]    A\n");
  EXPECT_EQ(out, "\x1b[22;32m[INFO]    A\x1b[22;37m\n\x1b[22;32m[INFO]    A\x1b[22;37m\n");
  EXPECT_EQ(out.find("repeated"), std::string::npos);
}

TEST_F(LoggerTest, ConsoleBytesAndStreamPerLevel) {
  struct Case {
    int32_t level;
    bool toError;
    std::string bytes;
  };
  const Case cases[] = {
      {FINEST, false, "[FINEST]  text\x1b[22;37m\n"},
      {FINE, false, "[FINE]    text\x1b[22;37m\n"},
      {INFO, false, "\x1b[22;32m[INFO]    text\x1b[22;37m\n"},
      {WARNING, true, "\x1b[22;31m[WARNING] text\x1b[22;37m\n"},
      {SEVERE, true, "\x1b[22;31m[SEVERE]  text\x1b[22;37m\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    Logger logger(FINEST, true);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    logger.log(c.level, "text");
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(c.toError ? err : out, c.bytes);
    EXPECT_EQ(c.toError ? out : err, "");
  }
}

TEST_F(LoggerTest, ConsoleOffWritesNothing) {
  Logger logger(FINEST, false);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  logger.log(SEVERE, "quiet");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(LoggerTest, FileIsAppendedAcrossEntriesAndLoggers) {
  {
    std::ofstream existing(path);
    existing << "earlier\n";
  }
  {
    Logger logger(INFO, false);
    logger.setLogFile(path);
    logger.log(INFO, "one");
  }
  Logger logger(INFO, false);
  logger.setLogFile(path);
  logger.log(WARNING, "two");
  EXPECT_EQ(ReadFile(path), "earlier\n[INFO]    one\n[WARNING] two\n");
}

TEST_F(LoggerTest, UnwritableFileIsSkipped) {
  Logger logger(INFO, false);
  logger.setLogFile("/nonexistent-dir/zdv.log");
  logger.log(INFO, "still buffered");
  EXPECT_EQ(TakeLoggedLines(logger), (std::vector<std::string>{"[INFO]    still buffered"}));
}

TEST_F(LoggerTest, EntryWithNewlinesIsOneLine) {
  Logger logger(INFO, true);
  logger.setLogFile(path);
  testing::internal::CaptureStderr();
  logger.log(WARNING, "first\nsecond\n");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(TakeLoggedLines(logger), (std::vector<std::string>{"[WARNING] first\nsecond\n"}));
  EXPECT_EQ(err, "\x1b[22;31m[WARNING] first\nsecond\n\x1b[22;37m\n");
  EXPECT_EQ(ReadFile(path), "[WARNING] first\nsecond\n\n");
}

}  // namespace
