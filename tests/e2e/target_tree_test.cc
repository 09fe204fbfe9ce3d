// The real launcher ends what its target started (a child, a child in a process group of its
// own, a double-forked daemon in a session of its own) whenever it ends the target (a signal to
// the launcher and a display lost by the first screenshot included), and leaves them all
// running with -noquit; the target starts with standard input, output and error only.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "generated/launcher.pb.h"
#include "tests/support/launcher_session.h"
#include "tests/support/proc_probe.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/screen_and_scratch.h"
#include "tests/support/target_path.h"
#include "tests/support/wait_until.h"
#include "tests/support/xvfb_server.h"

namespace {

constexpr int kWaitMs = LauncherSession::kConnectMs;
// What process_tree reports: target, child, group and daemon.
constexpr size_t kRoles = 4;

// How a session ends the target: by request, by going away, or by a signal to the launcher.
enum class Ending { kStop, kShutdown, kLostConnection, kSignal };

struct EndingCase {
  const char* name;
  Ending ending;
  int signal;  // for kSignal
};

const EndingCase kEndings[] = {
    {"STOP", Ending::kStop, 0},
    {"SHUTDOWN", Ending::kShutdown, 0},
    {"lost connection", Ending::kLostConnection, 0},
    {"SIGTERM", Ending::kSignal, SIGTERM},
    {"SIGINT", Ending::kSignal, SIGINT},
    {"SIGHUP", Ending::kSignal, SIGHUP},
};

std::string CommandName(pid_t pid) {
  std::string name = ReadFile("/proc/" + std::to_string(pid) + "/comm");
  if (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

// The processes of one run of process_tree, by role, as it reported them; killed by pid when
// the test leaves them behind (only while they still run that program, so that a reused pid is
// never hit).
class SpawnedTree {
 public:
  explicit SpawnedTree(std::string reportPath) : reportPath(std::move(reportPath)) {}
  ~SpawnedTree() {
    for (const auto& entry : pids) {
      if (ProcessAlive(entry.second) && CommandName(entry.second) == "process_tree") {
        kill(entry.second, SIGKILL);
      }
    }
  }
  SpawnedTree(const SpawnedTree&) = delete;
  SpawnedTree& operator=(const SpawnedTree&) = delete;

  // Waits until every role has reported.
  bool waitForReport() {
    return WaitUntil(
        [&] {
          std::istringstream lines(ReadFile(reportPath));
          std::string role;
          pid_t pid = -1;
          while (lines >> role >> pid) pids[role] = pid;
          return pids.size() == kRoles;
        },
        kWaitMs);
  }

  const std::map<std::string, pid_t>& processes() const { return pids; }

 private:
  const std::string reportPath;
  std::map<std::string, pid_t> pids;
};

class TargetTreeTest : public WithScreenAndScratch<> {
 protected:
  // Starts the launcher with options and process_tree (its processes ignoring SIGTERM when
  // ignoreTerm) as the target, starts that and waits for its report.
  void startTree(LauncherSession* session, SpawnedTree* tree, bool ignoreTerm,
                 const std::vector<std::string>& options = {}) {
    std::vector<std::string> target = {TargetPath("process_tree"), reportPath};
    if (ignoreTerm) target.push_back("ignore");
    ASSERT_TRUE(session->launchAndHandshake(target, options));
    LauncherStatusResponse started;
    ASSERT_TRUE(session->call(START, LauncherStartRequest(), &started));
    ASSERT_EQ(started.status(), LauncherStatusResponse::RUNNING);
    ASSERT_TRUE(tree->waitForReport()) << ReadFile(reportPath);
  }

  // Ends the session's target as ending says; for STOP, checks the answer.
  void end(LauncherSession* session, const EndingCase& ending) {
    switch (ending.ending) {
      case Ending::kStop: {
        LauncherStatusResponse stopped;
        ASSERT_TRUE(session->call(STOP, LauncherStopRequest(), &stopped));
        EXPECT_EQ(stopped.status(), LauncherStatusResponse::STOPPED);
        EXPECT_EQ(stopped.exitcode(), 128 + SIGTERM);
        break;
      }
      case Ending::kShutdown:
        ASSERT_TRUE(session->connection().sendRequest(SHUTDOWN));
        EXPECT_EQ(session->waitForExit(), 0) << session->program().standardError();
        break;
      case Ending::kLostConnection:
        session->dropConnection();
        EXPECT_EQ(session->waitForExit(), 0) << session->program().standardError();
        break;
      case Ending::kSignal:
        ASSERT_EQ(kill(session->launcherPid(), ending.signal), 0);
        EXPECT_EQ(session->waitForExit(), 0) << session->program().standardError();
        break;
    }
  }

  void SetUp() override {
    WithScreenAndScratch::SetUp();
    reportPath = scratch.file("tree");
  }

  std::string reportPath;
};

// Gone, and collected: not even a zombie is left.
void ExpectAllGone(const SpawnedTree& tree) {
  for (const auto& entry : tree.processes()) {
    SCOPED_TRACE(entry.first);
    EXPECT_TRUE(WaitUntil([&] { return LivenessOf(entry.second) == Liveness::kGone; }, kWaitMs))
        << entry.second << " left behind";
  }
}

TEST_F(TargetTreeTest, EveryEndOfTheTargetEndsWhatItStarted) {
  for (const bool ignoreTerm : {false, true}) {
    for (const EndingCase& ending : kEndings) {
      SCOPED_TRACE(std::string(ending.name) + (ignoreTerm ? ", SIGTERM ignored" : ""));
      unlink(reportPath.c_str());
      LauncherSession session(xvfb.displayName());
      SpawnedTree tree(reportPath);
      startTree(&session, &tree, ignoreTerm);
      end(&session, ending);
      ExpectAllGone(tree);
      if (ending.ending == Ending::kStop) {
        // The launcher goes on: it collected everything itself.
        ProcessUsage usage;
        ASSERT_TRUE(ReadProcessUsage(session.launcherPid(), &usage));
        EXPECT_EQ(usage.zombies, 0);
        EXPECT_TRUE(usage.children.empty()) << Describe(usage);
      }
    }
  }
}

TEST_F(TargetTreeTest, NoquitLeavesEverythingRunning) {
  for (const EndingCase& ending : kEndings) {
    if (ending.ending == Ending::kStop) continue;
    SCOPED_TRACE(ending.name);
    unlink(reportPath.c_str());
    LauncherSession session(xvfb.displayName());
    SpawnedTree tree(reportPath);
    startTree(&session, &tree, false, {"-noquit"});
    end(&session, ending);
    for (const auto& entry : tree.processes()) {
      EXPECT_TRUE(ProcessAlive(entry.second)) << entry.first << " ended";
    }
  }
}

// The X server is gone by the first screenshot: the launcher ends with status 1, as at
// start-up, and first ends what the target started, which ignores SIGTERM.
TEST_F(TargetTreeTest, ServerGoneAtTheFirstScreenshotEndsWhatTheTargetStarted) {
  LauncherSession session(xvfb.displayName());
  SpawnedTree tree(reportPath);
  startTree(&session, &tree, true);
  xvfb.kill();
  LauncherScreenshotRequest request;
  LauncherScreenshotResponse response;
  MessageKind kind = REQUEST;
  EXPECT_FALSE(session.connection().call(SCREENSHOT, &request, &response, &kind, kWaitMs));
  EXPECT_EQ(session.waitForExit(), 1);
  EXPECT_EQ(session.program().standardError(),
            "Unable to access DISPLAY " + xvfb.displayName() + "!\n");
  ExpectAllGone(tree);
}

// The target forks a child that sleeps a second and exits at once itself: the child comes to
// the launcher, which collects it once it has ended, with no request to wait for.
TEST_F(TargetTreeTest, AdoptedOrphanThatEndsIsCollectedWithoutARequest) {
  LauncherSession session(xvfb.displayName());
  ASSERT_TRUE(session.launchAndHandshake({TargetPath("process_fork_orphan"), "1"}));
  LauncherStatusResponse status;
  ASSERT_TRUE(session.call(START, LauncherStartRequest(), &status));
  // Once the target has been collected, the launcher's one child is the orphan.
  ASSERT_TRUE(WaitUntil(
      [&] {
        return session.call(STATUS, LauncherStatusRequest(), &status) &&
               status.status() == LauncherStatusResponse::STOPPED;
      },
      kWaitMs));
  EXPECT_EQ(status.exitcode(), 3);
  const std::vector<std::pair<pid_t, char>> children = ChildrenOf(session.launcherPid());
  ASSERT_EQ(children.size(), 1u);
  const pid_t orphan = children.front().first;
  EXPECT_TRUE(WaitUntil([&] { return LivenessOf(orphan) == Liveness::kGone; }, kWaitMs))
      << "orphan " << orphan << " left a zombie";
}

// A descriptor that the launcher's parent left open reaches the launcher, not its target.
TEST_F(TargetTreeTest, InheritedDescriptorDoesNotReachTheTarget) {
  const int inherited = open(scratch.writeFile("open", "", 0600).c_str(), O_RDONLY);
  ASSERT_GT(inherited, 2);
  LauncherSession session(xvfb.displayName());
  const bool launched = session.launchAndHandshake({TargetPath("process_sleep"), "60"});
  close(inherited);
  ASSERT_TRUE(launched);
  const std::string slot = "/fd/" + std::to_string(inherited);
  EXPECT_TRUE(FileExists("/proc/" + std::to_string(session.launcherPid()) + slot))
      << "the launcher did not inherit the descriptor";
  LauncherStatusResponse started;
  ASSERT_TRUE(session.call(START, LauncherStartRequest(), &started));
  const pid_t target = session.targetPid();
  ASSERT_GT(target, 0);

  std::vector<std::string> descriptors;
  DIR* dir = opendir(("/proc/" + std::to_string(target) + "/fd").c_str());
  ASSERT_NE(dir, nullptr);
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') descriptors.push_back(entry->d_name);
  }
  closedir(dir);
  std::sort(descriptors.begin(), descriptors.end());
  EXPECT_EQ(descriptors, (std::vector<std::string>{"0", "1", "2"}));
}

}  // namespace
