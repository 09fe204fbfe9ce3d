/*
 * Checks the Logger through what comes out of it: the buffered lines, the bytes on standard output
 * and standard error, and the content of a log file. Console output passes through the Logger's
 * writer, so the tests that capture it start the capture, log, flush the console and then read
 * what was captured; without the flush the text could still be on its way. The failure tests use
 * paths the system refuses and compare the exact warning and note.
 */
#include "log/logger.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/logged_lines.h"
#include "tests/support/scratch_dir.h"

namespace {

// Gives each test a path of its own under /tmp at which no file exists yet, and removes what the
// test left there.
class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkstemp replaces the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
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
  // Constructing it is enough to make it current; instance() must return this one and not create
  // its own.
  Logger logger(WARNING, false);
  EXPECT_EQ(&Logger::instance(), &logger);
}

TEST_F(LoggerTest, ThresholdFiltersBufferConsoleAndFile) {
  struct Case {
    int32_t threshold;
    std::vector<std::string> expected;
  };
  // The thresholds are out of order on purpose of coverage alone: no round depends on the one
  // before, as each has a new Logger and a removed file.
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
    // The Logger appends, so lines of the previous round would otherwise still be in the file.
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
    EXPECT_TRUE(FlushConsole(logger));
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();

    EXPECT_EQ(TakeLoggedLines(logger), c.expected);
    std::string fileText;
    // The file gets the same tagged lines as the buffer, without colour codes, each ended by a
    // newline.
    for (const std::string& line : c.expected) fileText += line + "\n";
    EXPECT_EQ(ReadFile(path), fileText);
    for (const std::string& line : c.expected) {
      // Searches both streams together, since WARNING and SEVERE go to standard error and the rest
      // to standard output.
      EXPECT_NE((out + err).find(line), std::string::npos) << line;
    }
    EXPECT_EQ(out.find("finest") != std::string::npos, c.threshold <= FINEST);
    // "finest" begins with "fine", so a plain search would match at the wrong level. The escape
    // character that opens the closing colour code marks the end of the message.
    EXPECT_EQ(out.find("fine\x1b") != std::string::npos, c.threshold <= FINE);
    EXPECT_EQ(out.find("info") != std::string::npos, c.threshold <= INFO);
  }
}

TEST_F(LoggerTest, RepeatNotes) {
  Logger logger(FINEST, false);

  // The first A is stored, the next two raise the count to 2, and B writes the note before itself:
  // three lines from four entries.
  logger.log(INFO, "A");
  logger.log(INFO, "A");
  logger.log(INFO, "A");
  logger.log(INFO, "B");
  EXPECT_EQ(
      TakeLoggedLines(logger),
      (std::vector<std::string>{"[INFO]    A", "Last message repeated 2 times", "[INFO]    B"}));

  // No different line follows this time, so the note comes from the pending count when the lines
  // are taken, and one repeat reads "time" without the s.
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
  // At this point one line is buffered and one repeat is pending. Both must go, or the count below
  // would be 1, for the note alone.
  logger.clearMessages();
  EXPECT_EQ(logger.messageCount(), 0u);
  // A different line writes out any pending count first, so a leftover would show here as a note
  // before B.
  logger.log(INFO, "B");
  EXPECT_EQ(TakeLoggedLines(logger), (std::vector<std::string>{"[INFO]    B"}));
}

// Folding concerns the buffer alone: two equal entries are two lines in the file and on the
// console.
TEST_F(LoggerTest, RepeatsReachConsoleAndFileInFull) {
  Logger logger(INFO, true);
  logger.setLogFile(path);
  testing::internal::CaptureStdout();
  logger.log(INFO, "A");
  logger.log(INFO, "A");
  EXPECT_TRUE(FlushConsole(logger));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(ReadFile(path), "[INFO]    A\n[INFO]    A\n");
  EXPECT_EQ(out, "\x1b[22;32m[INFO]    A\x1b[22;37m\n\x1b[22;32m[INFO]    A\x1b[22;37m\n");
  EXPECT_EQ(out.find("repeated"), std::string::npos);
}

TEST_F(LoggerTest, ConsoleBytesAndStreamPerLevel) {
  struct Case {
    int32_t level;
    bool colour;
    bool toError;
    std::string bytes;
  };
  // Only INFO, WARNING and SEVERE open with a colour, while the closing code ends the lower levels
  // too. Without colour both codes are gone and the choice of stream stays the same.
  const Case cases[] = {
      {FINEST, true, false, "[FINEST]  text\x1b[22;37m\n"},
      {FINE, true, false, "[FINE]    text\x1b[22;37m\n"},
      {INFO, true, false, "\x1b[22;32m[INFO]    text\x1b[22;37m\n"},
      {WARNING, true, true, "\x1b[22;31m[WARNING] text\x1b[22;37m\n"},
      {SEVERE, true, true, "\x1b[22;31m[SEVERE]  text\x1b[22;37m\n"},
      // Without colour codes, as NO_COLOR asks.
      {FINE, false, false, "[FINE]    text\n"},
      {INFO, false, false, "[INFO]    text\n"},
      {WARNING, false, true, "[WARNING] text\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.level) + (c.colour ? " in colour" : " without colour"));
    Logger logger(FINEST, true);
    logger.setConsoleColour(c.colour);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    logger.log(c.level, "text");
    EXPECT_TRUE(FlushConsole(logger));
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(c.toError ? err : out, c.bytes);
    // The other stream must stay empty, which shows that an entry is not written to both.
    EXPECT_EQ(c.toError ? out : err, "");
  }
}

TEST_F(LoggerTest, ConsoleOffWritesNothing) {
  Logger logger(FINEST, false);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // SEVERE passes any threshold, so the console switch alone keeps it quiet. No log file is named
  // either, whose failure would reach standard error even with the console off.
  logger.log(SEVERE, "quiet");
  EXPECT_TRUE(FlushConsole(logger));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(LoggerTest, FileIsAppendedAcrossEntriesAndLoggers) {
  {
    // The inner scope closes the stream, so its text is in the file before a Logger appends to it.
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
  // Both setLogFile calls checked the file as well, and the exact text shows that the check
  // neither cuts the file nor adds to it.
  EXPECT_EQ(ReadFile(path), "earlier\n[INFO]    one\n[WARNING] two\n");
}

// The WARNING entry and the note on standard error for a log file at path that cannot be
// written for error.
std::string Warning(const std::string& path, int error) {
  // Built with strerror, as the Logger does, so the comparison holds whatever wording the system
  // has for the error.
  return "[WARNING] The log file " + path + " cannot be written (" + std::strerror(error) +
         "); logging goes on without it";
}
std::string Note(const std::string& path, int error) {
  return "zoderuzedivev: -log: " + path + " cannot be written (" + std::strerror(error) +
         "); logging goes on without it\n";
}

TEST_F(LoggerTest, UnwritableFileIsToldAtOnceAndTheOtherOutputsGoOn) {
  ScratchDir scratch;
  ASSERT_TRUE(scratch.made());
  struct Case {
    const char* name;
    std::string path;
    int error;  // 0: any, as it differs between root and other users
  };
  // The cases fail at different steps: /dev/full opens and then refuses the write, while the
  // directory and the missing folder are refused on opening.
  std::vector<Case> cases = {
      {"a full device", "/dev/full", ENOSPC},
      {"a directory", scratch.file(""), EISDIR},
      {"a missing folder", scratch.file("missing/zdv.log"), ENOENT},
      // Other users may not open it for writing; root may, and then fails to write.
      {"a file nobody may write", "/proc/version", 0},
  };
  const std::string locked = scratch.file("locked");
  ASSERT_EQ(mkdir(locked.c_str(), 0500), 0);
  // Root is not held back by the folder's 0500 mode and would create the file, so the case is left
  // out for it.
  if (geteuid() != 0)
    cases.push_back({"a folder the user may not write", locked + "/zdv.log", EACCES});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Logger logger(INFO, false);
    // Capturing starts before the file is named, because setLogFile already tells the failure.
    testing::internal::CaptureStderr();
    logger.setLogFile(c.path);
    logger.log(INFO, "first");
    logger.log(INFO, "second");
    EXPECT_TRUE(FlushConsole(logger));
    const std::string err = testing::internal::GetCapturedStderr();
    const std::vector<std::string> lines = TakeLoggedLines(logger);
    // One warning and two entries. Both entries try the file again and fail, but a failure already
    // told is not told again, or there would be five lines.
    ASSERT_EQ(lines.size(), 3u);
    // Told once, before anything else, and only then.
    if (c.error != 0) {
      EXPECT_EQ(lines[0], Warning(c.path, c.error));
      EXPECT_EQ(err, Note(c.path, c.error));
    } else {
      // The cause differs between users here, so the text is compared just up to the parenthesis
      // that opens it.
      EXPECT_EQ(lines[0].rfind("[WARNING] The log file " + c.path + " cannot be written (", 0), 0u)
          << lines[0];
      EXPECT_EQ(err.rfind("zoderuzedivev: -log: " + c.path + " cannot be written (", 0), 0u) << err;
      // The first newline is also the last character, so there is exactly one note.
      EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
    }
    EXPECT_EQ(lines[1], "[INFO]    first");
    EXPECT_EQ(lines[2], "[INFO]    second");
  }
  // Holds for root too, for whom that case did not run. The folder has to be empty for rmdir to
  // remove it.
  EXPECT_FALSE(FileExists(locked + "/zdv.log"));
  rmdir(locked.c_str());
}

// Standard error hears of it once either way: on the console when that shows warnings, else
// in a note of its own.
TEST_F(LoggerTest, UnwritableFileOnTheConsoleAndBelowTheThreshold) {
  {
    // INFO lets the warning through and the console is on, so the coloured entry is all that
    // standard error gets, with no separate note.
    Logger logger(INFO, true);
    testing::internal::CaptureStderr();
    logger.setLogFile("/dev/full");
    EXPECT_TRUE(FlushConsole(logger));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "\x1b[22;31m" + Warning("/dev/full", ENOSPC) + "\x1b[22;37m\n");
  }
  // WARNING is below this threshold, so the failure makes no entry; the uncoloured note takes its
  // place and precedes the entry logged after it.
  Logger logger(SEVERE, true);
  testing::internal::CaptureStderr();
  logger.setLogFile("/dev/full");
  logger.log(SEVERE, "severe");
  EXPECT_TRUE(FlushConsole(logger));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            Note("/dev/full", ENOSPC) + "\x1b[22;31m[SEVERE]  severe\x1b[22;37m\n");
  // The buffer holds the entry alone, as the note went to standard error and nowhere else.
  EXPECT_EQ(TakeLoggedLines(logger), (std::vector<std::string>{"[SEVERE]  severe"}));
}

// A file that stops taking lines (its folder gone, a full disk) is told when it happens, once
// until a line reaches it again.
TEST_F(LoggerTest, FileThatFailsLaterIsToldEachTimeItStartsFailing) {
  ScratchDir scratch;
  ASSERT_TRUE(scratch.made());
  const std::string folder = scratch.file("logs");
  const std::string file = folder + "/zdv.log";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  Logger logger(INFO, false);
  testing::internal::CaptureStderr();
  logger.setLogFile(file);
  logger.log(INFO, "one");
  EXPECT_EQ(ReadFile(file), "[INFO]    one\n");

  ASSERT_EQ(unlink(file.c_str()), 0);
  // The folder has to go as well: a missing file would simply be created again by the next entry,
  // but a missing folder makes opening fail with ENOENT.
  ASSERT_EQ(rmdir(folder.c_str()), 0);
  logger.log(INFO, "two");
  logger.log(INFO, "three");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  // This line reaches the file again, which ends the first failure, so the one at "five" counts as
  // new and is told.
  logger.log(INFO, "four");
  ASSERT_EQ(unlink(file.c_str()), 0);
  ASSERT_EQ(rmdir(folder.c_str()), 0);
  logger.log(INFO, "five");
  EXPECT_TRUE(FlushConsole(logger));
  const std::string err = testing::internal::GetCapturedStderr();

  // A warning follows the entry that met the failure, as the buffer is served before the file.
  // "three" has none, since the failure was already known.
  const std::vector<std::string> expected = {
      "[INFO]    one",  "[INFO]    two",  Warning(file, ENOENT), "[INFO]    three",
      "[INFO]    four", "[INFO]    five", Warning(file, ENOENT)};
  EXPECT_EQ(TakeLoggedLines(logger), expected);
  EXPECT_EQ(err, Note(file, ENOENT) + Note(file, ENOENT));
}

TEST_F(LoggerTest, EntryWithNewlinesIsOneLine) {
  Logger logger(INFO, true);
  logger.setLogFile(path);
  testing::internal::CaptureStderr();
  logger.log(WARNING, "first\nsecond\n");
  EXPECT_TRUE(FlushConsole(logger));
  const std::string err = testing::internal::GetCapturedStderr();
  // The message's newlines are kept and do not split it: the buffer holds one element.
  EXPECT_EQ(TakeLoggedLines(logger), (std::vector<std::string>{"[WARNING] first\nsecond\n"}));
  EXPECT_EQ(err, "\x1b[22;31m[WARNING] first\nsecond\n\x1b[22;37m\n");
  // The message ends in a newline and the Logger adds its own, hence the two at the end.
  EXPECT_EQ(ReadFile(path), "[WARNING] first\nsecond\n\n");
}

}  // namespace
