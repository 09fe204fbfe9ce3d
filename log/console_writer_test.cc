#include "log/console_writer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/fake_console.h"
#include "tests/support/wait_until.h"

namespace {

using Writes = std::vector<FakeConsole::Write>;

constexpr ConsoleStream kOut = ConsoleStream::kOutput;
constexpr ConsoleStream kErr = ConsoleStream::kError;
// Long enough for a loaded machine to write a few lines; the writes themselves never wait.
constexpr int64_t kFlushMs = FakeConsole::kHoldMs;

class ConsoleWriterTest : public ::testing::Test {
 protected:
  std::shared_ptr<FakeConsole> console = std::make_shared<FakeConsole>();
  std::unique_ptr<ConsoleWriter> writer =
      std::make_unique<ConsoleWriter>(FakeConsole::SinkOn(console));
};

TEST_F(ConsoleWriterTest, BothStreamsKeepTheOrderOfTheCalls) {
  const Writes given = {{kOut, "one\n"}, {kErr, "two\n"}, {kOut, "three\n"}, {kErr, "four\n"}};
  for (const FakeConsole::Write& write : given) writer->write(write.first, write.second);
  ASSERT_TRUE(writer->flush(kFlushMs));
  EXPECT_EQ(console->written(), given);
}

TEST_F(ConsoleWriterTest, FlushWithNothingWrittenReturnsAtOnce) {
  EXPECT_TRUE(writer->flush(0));
  EXPECT_TRUE(console->written().empty());
}

// A console that takes nothing: the calls go on, what fits waits, the rest is counted, and
// the count is told where the lost lines were, once the console takes lines again.
TEST_F(ConsoleWriterTest, ABlockedConsoleDropsWhatDoesNotFitAndTellsHowMany) {
  const std::string line(1024, 'x');
  const size_t fitting = ConsoleWriter::kQueueBytes / line.size();
  struct Case {
    const char* name;
    size_t lost;
    bool lineAfter;  // a line written once the console took the queue again
  };
  const Case cases[] = {
      {"nothing lost", 0, true},
      {"one line lost, told when the queue is written", 1, false},
      {"many lost, told before the next line", 5, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    console = std::make_shared<FakeConsole>();
    writer = std::make_unique<ConsoleWriter>(FakeConsole::SinkOn(console));
    console->closeGate();
    writer->write(kOut, "held\n");
    ASSERT_TRUE(console->waitUntilHolding());
    for (size_t i = 0; i < fitting + c.lost; ++i) writer->write(i % 2 == 0 ? kOut : kErr, line);
    EXPECT_TRUE(console->isHolding()) << "a write waited for the console";
    EXPECT_FALSE(writer->flush(10));

    console->openGate();
    // Once the console took a line, there is room for one more.
    ASSERT_TRUE(WaitUntil([&] { return console->written().size() > 1; }, FakeConsole::kHoldMs));
    if (c.lineAfter) writer->write(kErr, "after\n");
    ASSERT_TRUE(writer->flush(kFlushMs));
    Writes expected = {{kOut, "held\n"}};
    for (size_t i = 0; i < fitting; ++i) expected.emplace_back(i % 2 == 0 ? kOut : kErr, line);
    if (c.lost != 0) expected.emplace_back(kErr, ConsoleWriter::DroppedNote(c.lost));
    if (c.lineAfter) expected.emplace_back(kErr, "after\n");
    EXPECT_EQ(console->written(), expected);
  }
}

TEST_F(ConsoleWriterTest, DroppedNoteCountsTheLines) {
  EXPECT_EQ(ConsoleWriter::DroppedNote(1), "zoderuzedivev: console blocked, 1 line dropped\n");
  EXPECT_EQ(ConsoleWriter::DroppedNote(42), "zoderuzedivev: console blocked, 42 lines dropped\n");
}

// One text larger than the whole queue still goes out when nothing else waits.
TEST_F(ConsoleWriterTest, ATextLargerThanTheQueueIsWrittenWhole) {
  const std::string large(ConsoleWriter::kQueueBytes + 1, 'y');
  writer->write(kErr, large);
  ASSERT_TRUE(writer->flush(kFlushMs));
  EXPECT_EQ(console->text(kErr), large);
}

// The end of the program cannot be held by a console that never takes its line: the
// destructor returns while the line is still held, and the thread, once let go, writes
// nothing of what was queued behind it.
TEST_F(ConsoleWriterTest, DestructionDoesNotWaitForAConsoleThatTakesNothing) {
  console->closeGate();
  writer->write(kOut, "held\n");
  ASSERT_TRUE(console->waitUntilHolding());
  writer->write(kOut, "queued\n");
  writer.reset();
  EXPECT_TRUE(console->isHolding()) << "the destructor waited for the console";

  console->openGate();
  ASSERT_TRUE(console->waitUntilSinkGone());
  EXPECT_EQ(console->written(), (Writes{{kOut, "held\n"}}));
}

TEST_F(ConsoleWriterTest, DestructionWritesWhatIsQueued) {
  writer->write(kOut, "one\n");
  writer->write(kErr, "two\n");
  writer.reset();
  EXPECT_TRUE(console->waitUntilSinkGone());
  EXPECT_EQ(console->written(), (Writes{{kOut, "one\n"}, {kErr, "two\n"}}));
}

}  // namespace
