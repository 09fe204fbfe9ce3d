#include "process/crash/fold_threads.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A walked thread whose stack is one frame at address per entry, each standing for repeats.
ThreadBacktrace Walked(pid_t tid, const std::vector<uint64_t>& addresses, size_t repeats = 1) {
  ThreadBacktrace thread;
  thread.tid = tid;
  thread.stopped = true;
  for (uint64_t address : addresses) {
    BacktraceFrame frame;
    frame.address = address;
    frame.repeats = repeats;
    thread.frames.push_back(frame);
    thread.depth += repeats;
  }
  return thread;
}

std::vector<pid_t> Ids(const std::vector<ThreadBacktrace>& threads) {
  std::vector<pid_t> ids;
  ids.reserve(threads.size());
  for (const ThreadBacktrace& thread : threads) ids.push_back(thread.tid);
  return ids;
}

TEST(FoldThreadsTest, FoldsTheSameStacksAndLimitsTheDifferentOnes) {
  ThreadBacktrace unstopped;
  unstopped.tid = 9;
  ThreadBacktrace noted = Walked(8, {1, 2});
  noted.endNote = "walk stopped: no unwind information for 0x0000000000000002";
  std::vector<ThreadBacktrace> threads = {Walked(1, {5, 6}), Walked(2, {1, 2}),
                                          Walked(3, {1, 2}), Walked(4, {1, 2}, 2),
                                          Walked(5, {1, 2}), Walked(6, {1, 2, 3}),
                                          unstopped,         unstopped,
                                          Walked(7, {5, 6}), noted,
                                          Walked(10, {4}),   Walked(11, {1, 2})};
  threads[7].tid = 12;
  size_t notShown = 2;
  FoldThreads(6, &threads, &notShown);
  // The first thread keeps its place; threads that were not walked are never folded.
  EXPECT_EQ(Ids(threads), (std::vector<pid_t>{1, 2, 4, 6, 9, 12}));
  const std::vector<size_t> sameStack = {1, 3, 0, 0, 0, 0};
  for (size_t i = 0; i < threads.size(); ++i) EXPECT_EQ(threads[i].sameStack, sameStack[i]) << i;
  // 8 (another end note) and 10 are different stacks past the limit.
  EXPECT_EQ(notShown, 4u);
}

}  // namespace
