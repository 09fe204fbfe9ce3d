#include "process/process_tree.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <map>
#include <vector>

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

constexpr pid_t kRoot = 1;

// Made-up processes that die of the signals they do not ignore, hand their children to the
// root as it adopts orphans, and stay zombies until the root collects them.
class FakeProcessTable : public ProcessTable {
 public:
  struct Process {
    pid_t parent;
    bool ended = false;
    bool ignoresTerm = false;
    bool foreign = false;  // refuses every signal, as another user's process does
    // Its main thread ended, its other threads run: shown as ended, not yet collectable.
    bool threadsLive = false;
  };

  void add(pid_t pid, pid_t parent, bool ended = false, bool ignoresTerm = false) {
    processes[pid] = {parent, ended, ignoresTerm};
  }

  std::vector<pid_t> childrenOf(pid_t pid) override {
    std::vector<pid_t> children;
    for (const auto& entry : processes) {
      if (entry.second.parent == pid) children.push_back(entry.first);
    }
    const auto listed = alsoListed.equal_range(pid);
    for (auto entry = listed.first; entry != listed.second; ++entry) {
      children.push_back(entry->second);
    }
    return children;
  }
  bool hasEnded(pid_t pid) override {
    auto found = processes.find(pid);
    return found == processes.end() || found->second.ended || found->second.threadsLive;
  }
  bool signal(pid_t pid, int signal) override {
    signalled.push_back(pid);
    Process& process = processes.at(pid);
    if (process.foreign) return false;
    if (signal == SIGKILL || (signal == SIGTERM && !process.ignoresTerm)) {
      process.ended = true;
      process.threadsLive = false;
      for (auto& entry : processes) {
        if (entry.second.parent == pid) entry.second.parent = kRoot;
      }
    }
    return true;
  }
  void collect(pid_t pid) override {
    if (processes.at(pid).threadsLive) return;
    collected.push_back(pid);
    processes.erase(pid);
  }

  std::map<pid_t, Process> processes;
  // Children that childrenOf lists on top of the true ones, as a stale snapshot may.
  std::multimap<pid_t, pid_t> alsoListed;
  std::vector<pid_t> signalled;
  std::vector<pid_t> collected;
};

// The target (10) with a child (11) and a grandchild (12) below it, a daemon (20) the root
// adopted, and one (21) below the daemon.
void AddTargetTree(FakeProcessTable* table) {
  table->add(10, kRoot);
  table->add(11, 10);
  table->add(12, 11);
  table->add(20, kRoot);
  table->add(21, 20);
}

TEST(ProcessTreeTest, SweepReachesWhatLiesBelowTheSparedTargetButNotTheTarget) {
  FakeProcessTable table;
  AddTargetTree(&table);
  ProcessTree tree(&table, kRoot);
  EXPECT_EQ(tree.sweep(SIGTERM, 10), 4);
  EXPECT_THAT(table.signalled, UnorderedElementsAre(11, 12, 20, 21));
  EXPECT_THAT(table.collected, IsEmpty());
  EXPECT_FALSE(table.processes.at(10).ended);
}

// Another user's process below the tree is walked through, but neither counted nor signalled
// again.
TEST(ProcessTreeTest, WhatMayNotBeSignalledIsNotWaitedFor) {
  FakeProcessTable table;
  table.add(11, kRoot);
  table.processes.at(11).foreign = true;
  table.add(12, 11);
  ProcessTree tree(&table, kRoot);
  EXPECT_EQ(tree.sweep(SIGTERM, -1), 1);
  EXPECT_EQ(tree.sweep(SIGTERM, -1), 0);
  EXPECT_THAT(table.signalled, ElementsAre(11, 12));
  EXPECT_THAT(table.processes.count(11), 1u);
}

TEST(ProcessTreeTest, CollectsOnlyTheRootsOwnEndedChildrenAndNeverTheTarget) {
  FakeProcessTable table;
  table.add(10, kRoot, /*ended=*/true);  // the target: its monitor collects it
  table.add(20, kRoot, /*ended=*/true);  // an adopted orphan that ended
  table.add(30, kRoot);
  table.add(31, 30, /*ended=*/true);  // its parent's to collect
  ProcessTree tree(&table, kRoot);
  EXPECT_EQ(tree.sweep(SIGTERM, 10), 1);
  EXPECT_THAT(table.signalled, UnorderedElementsAre(20, 30, 31));
  EXPECT_THAT(table.collected, ElementsAre(20));
  EXPECT_THAT(table.processes.count(10), 1u);
  EXPECT_THAT(table.processes.count(31), 1u);
}

// Killing a parent hands its children to the root, but they were listed before it was killed:
// one sweep ends the whole tree, the next collects it, and nothing is left, not even a zombie.
TEST(ProcessTreeTest, RepeatedSweepsEndAndCollectTheWholeTree) {
  FakeProcessTable table;
  AddTargetTree(&table);
  ProcessTree tree(&table, kRoot);
  std::vector<int> counts;
  for (int round = 0; round < 10 && (counts.empty() || counts.back() != 0); ++round) {
    counts.push_back(tree.sweep(SIGKILL, -1));
  }
  EXPECT_THAT(counts, ElementsAre(5, 0));
  EXPECT_THAT(table.processes, IsEmpty());
  EXPECT_THAT(table.collected, UnorderedElementsAre(10, 11, 12, 20, 21));
  EXPECT_EQ(table.signalled.size(), 5u) << "SIGKILL sent twice";
}

TEST(ProcessTreeTest, WhatIgnoresSigtermIsLeftForSigkill) {
  FakeProcessTable table;
  table.add(11, kRoot, false, /*ignoresTerm=*/true);
  table.add(12, 11);
  ProcessTree tree(&table, kRoot);
  EXPECT_EQ(tree.sweep(SIGTERM, -1), 2);
  EXPECT_EQ(tree.sweep(SIGTERM, -1), 1);
  EXPECT_THAT(table.signalled, ElementsAre(11, 12)) << "SIGTERM sent twice";
  EXPECT_FALSE(table.processes.at(11).ended);
  EXPECT_EQ(tree.sweep(SIGKILL, -1), 1);
  EXPECT_EQ(tree.sweep(SIGKILL, -1), 0);
  EXPECT_THAT(table.processes, IsEmpty());
}

TEST(ProcessTreeTest, AProcessWhoseMainThreadEndedFirstIsSignalledAndCollected) {
  FakeProcessTable table;
  table.add(40, kRoot);
  table.processes.at(40).threadsLive = true;
  ProcessTree tree(&table, kRoot);
  EXPECT_EQ(tree.sweep(SIGTERM, -1), 0);
  EXPECT_THAT(table.signalled, ElementsAre(40));
  EXPECT_THAT(table.collected, ElementsAre(40));
}

// A table read while pids were reused may list a process below its own descendant, or the
// root below itself.
TEST(ProcessTreeTest, CycleInTheTableEndsTheSweep) {
  FakeProcessTable table;
  table.add(32, kRoot);
  table.add(33, 32);
  table.alsoListed = {{33, 32}, {33, kRoot}};
  ProcessTree tree(&table, kRoot);
  EXPECT_EQ(tree.sweep(SIGTERM, -1), 2);
}

}  // namespace
