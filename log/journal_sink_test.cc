#include "log/journal_sink.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "log/logger.h"
#include "tests/support/fake_console.h"
#include "tests/support/logged_lines.h"

namespace {

using Fields = std::vector<std::string>;

// Keeps what the sink sends; answers with the results it is given.
class FakeTransport : public JournalSink::Transport {
 public:
  FakeTransport(std::vector<Fields>* sent, int checkResult, int sendResult)
      : sent(sent), checkResult(checkResult), sendResult(sendResult) {}
  int check() override { return checkResult; }
  int send(const Fields& fields) override {
    sent->push_back(fields);
    return sendResult;
  }

 private:
  std::vector<Fields>* sent;
  int checkResult;
  int sendResult;
};

class JournalSinkTest : public ::testing::Test {
 protected:
  // A Logger at threshold whose further output is a sink on a fake journal, telling its notes
  // to a fresh fake console.
  void useSink(int32_t threshold, int checkResult, int sendResult) {
    logger.reset();  // before the writer its sink borrows
    console = std::make_shared<FakeConsole>();
    errors = std::make_unique<ConsoleWriter>(FakeConsole::SinkOn(console));
    logger = std::make_unique<Logger>(threshold, false);
    auto sink = std::make_unique<JournalSink>(
        "box:7000", std::make_unique<FakeTransport>(&sent, checkResult, sendResult), errors.get());
    listening = sink->checkListening();
    logger->setOutput(std::move(sink));
  }

  // What the sink told on standard error.
  std::string told() {
    EXPECT_TRUE(errors->flush(FakeConsole::kHoldMs));
    return console->text(ConsoleStream::kError);
  }

  std::vector<Fields> sent;
  std::shared_ptr<FakeConsole> console;
  std::unique_ptr<ConsoleWriter> errors;  // outlives the logger, whose sink borrows it
  bool listening = false;
  std::unique_ptr<Logger> logger;
};

TEST_F(JournalSinkTest, EachEntryIsTheLineWithItsPriorityAndTheIdentifier) {
  useSink(FINEST, 0, 0);
  struct Case {
    int32_t level;
    std::string message;
    std::string priority;
  };
  const Case cases[] = {
      {SEVERE, "Unable to fork, starting Quarn failed.", "3"},
      {WARNING, "Uknown command line argument: -x\nUknown command line argument: -y\n", "4"},
      {INFO, "Started.", "6"},
      {FINE, "Screenshot is blank.", "7"},
      {FINEST, "Sleeping for 500 milliseconds", "7"},
  };
  for (const Case& c : cases) logger->log(c.level, c.message);

  EXPECT_TRUE(listening);
  ASSERT_EQ(sent.size(), std::size(cases));
  for (size_t i = 0; i < sent.size(); ++i) {
    SCOPED_TRACE(cases[i].message);
    const Fields expected = {
        "MESSAGE=" + std::string(Logger::tag(cases[i].level)) + cases[i].message,
        "PRIORITY=" + cases[i].priority, "SYSLOG_IDENTIFIER=zoderuzedivev", "ZDV_ID=box:7000"};
    EXPECT_EQ(sent[i], expected);
  }
  EXPECT_EQ(told(), "");
}

// The journal gets what the console and the file get: every entry at or above the threshold,
// repeats in full.
TEST_F(JournalSinkTest, TheThresholdHoldsAndRepeatsAreNotFolded) {
  useSink(INFO, 0, 0);
  logger->log(FINE, "hidden");
  logger->log(INFO, "again");
  logger->log(INFO, "again");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1][0], "MESSAGE=[INFO]    again");
  EXPECT_EQ(logger->messageCount(), 2u);  // the buffer still folds: the line and the note
}

// A service entry reaches the journal alone: the line buffer (the driver's log lines), the
// console and the file never see it, and it breaks no run of repeats there.
TEST_F(JournalSinkTest, AServiceEntryReachesTheJournalAlone) {
  useSink(FINE, 0, 0);
  logger->setConsole(true);
  testing::internal::CaptureStdout();
  logger->log(INFO, "again");
  logger->logToService(FINE, "Cannot connect to the driver at h:1: Connection refused");
  logger->logToService(FINEST, "below the threshold");
  logger->log(INFO, "again");
  EXPECT_TRUE(FlushConsole(*logger));
  const std::string console = testing::internal::GetCapturedStdout();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[1][0],
            "MESSAGE=[FINE]    Cannot connect to the driver at h:1: Connection refused");
  EXPECT_EQ(sent[1][1], "PRIORITY=7");
  EXPECT_EQ(console.find("Cannot connect"), std::string::npos) << console;
  ASSERT_EQ(logger->messageCount(), 2u);
  EXPECT_EQ(logger->message(1), "Last message repeated 1 time");

  // Without a journal it goes nowhere.
  Logger plain(FINEST, false);
  plain.logToService(WARNING, "nowhere");
  EXPECT_EQ(plain.messageCount(), 0u);
}

// An entry's own fields follow the four every entry has, for the journal alone: the driver's
// lines and the console get the line as log() without fields gives it, repeats folded as ever.
TEST_F(JournalSinkTest, AnEntrysOwnFieldsFollowTheCommonOnes) {
  useSink(INFO, 0, 0);
  logger->setConsole(true);
  testing::internal::CaptureStderr();
  logger->log(WARNING, "Refused", {"ZDV_EVENT=connect-failed", "ZDV_CAUSE=two\nlines"});
  logger->log(WARNING, "Refused");
  logger->logToService(INFO, "Connected", {"ZDV_EVENT=connected"});
  EXPECT_TRUE(FlushConsole(*logger));
  const std::string console = testing::internal::GetCapturedStderr();
  const std::vector<Fields> expected = {
      {"MESSAGE=[WARNING] Refused", "PRIORITY=4", "SYSLOG_IDENTIFIER=zoderuzedivev",
       "ZDV_ID=box:7000", "ZDV_EVENT=connect-failed", "ZDV_CAUSE=two\nlines"},
      {"MESSAGE=[WARNING] Refused", "PRIORITY=4", "SYSLOG_IDENTIFIER=zoderuzedivev",
       "ZDV_ID=box:7000"},
      {"MESSAGE=[INFO]    Connected", "PRIORITY=6", "SYSLOG_IDENTIFIER=zoderuzedivev",
       "ZDV_ID=box:7000", "ZDV_EVENT=connected"},
  };
  EXPECT_EQ(sent, expected);
  EXPECT_EQ(TakeLoggedLines(*logger),
            (std::vector<std::string>{"[WARNING] Refused", "Last message repeated 1 time"}));
  EXPECT_EQ(console.find("ZDV_"), std::string::npos) << console;
  EXPECT_EQ(console.find("Connected"), std::string::npos) << console;
}

TEST_F(JournalSinkTest, AJournalThatCannotBeReachedIsToldOnce) {
  const std::string note =
      "zoderuzedivev: -journal: the systemd journal cannot be reached at "
      "/run/systemd/journal/socket (Connection refused); logging goes on without it\n";
  struct Case {
    const char* name;
    int checkResult;
  };
  for (const Case& c : {Case{"nobody listens at the start", -ECONNREFUSED},
                        Case{"the journal goes away later", 0}}) {
    SCOPED_TRACE(c.name);
    sent.clear();
    useSink(INFO, c.checkResult, -ECONNREFUSED);
    EXPECT_EQ(listening, c.checkResult == 0);
    logger->log(INFO, "one");
    logger->log(WARNING, "two");
    EXPECT_EQ(told(), note);
    // Every entry is still offered, and still reaches the other outputs.
    EXPECT_EQ(sent.size(), 2u);
    EXPECT_EQ(logger->messageCount(), 2u);
  }
}

// A journal whose queue stays full drops entries instead of holding the Logger; that is told
// once, apart from a journal that cannot be reached.
TEST_F(JournalSinkTest, AJournalWithNoRoomDropsEntriesAndSaysSoOnce) {
  useSink(INFO, 0, -EAGAIN);
  logger->log(INFO, "one");
  logger->log(WARNING, "two");
  EXPECT_EQ(told(),
            "zoderuzedivev: -journal: the systemd journal takes no entries; those it has no room "
            "for are dropped\n");
  EXPECT_EQ(sent.size(), 2u);
  EXPECT_EQ(logger->messageCount(), 2u);
}

}  // namespace
