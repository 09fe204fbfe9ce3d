#include "process/stop_signals.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <memory>
#include <optional>

#include "process/unix_process.h"
#include "tests/support/proc_probe.h"
#include "tests/support/target_path.h"
#include "tests/support/wait_until.h"

namespace {

constexpr int kWaitMs = 10000;

unsigned long long Bit(int signal) { return 1ull << (signal - 1); }

// Signals 1 to 31. The C library's own real-time signals (32 and 33) are set up by each
// program's library as it starts, whatever it inherited, so they say nothing of the launcher.
constexpr unsigned long long kStandardSignals = (1ull << 31) - 1;

std::optional<unsigned long long> StandardSignalSetOf(pid_t pid, const char* field) {
  const std::optional<unsigned long long> set = SignalSetOf(pid, field);
  if (!set) return set;
  return *set & kStandardSignals;
}

bool Readable(int fd) {
  pollfd entry = {fd, POLLIN, 0};
  return poll(&entry, 1, 0) == 1;
}

// Each signal is one case of its own process (one test per ctest run): what is blocked and
// pending stays so until the process ends.
class StopSignalsTest : public ::testing::TestWithParam<int> {};

// A stop signal neither ends the process nor runs anything: it makes the descriptor readable
// and names itself, and stays so. A signal ignored before (SIGHUP under nohup) stays ignored.
// The target starts with the mask and dispositions the process had before.
TEST_P(StopSignalsTest, SignalWaitsOnTheDescriptorAndTheTargetGetsTheMaskBack) {
  const int stopSignal = GetParam();
  const int ignored = stopSignal == SIGHUP ? SIGINT : SIGHUP;
  ASSERT_NE(::signal(ignored, SIG_IGN), SIG_ERR);
  const std::optional<unsigned long long> maskBefore = StandardSignalSetOf(getpid(), "SigBlk");
  const std::optional<unsigned long long> ignoredBefore = StandardSignalSetOf(getpid(), "SigIgn");
  ASSERT_TRUE(maskBefore.has_value() && ignoredBefore.has_value());

  const StopSignals stops;
  ASSERT_NE(stops.descriptor(), -1);
  EXPECT_EQ(*SignalSetOf(getpid(), "SigBlk") & (Bit(SIGTERM) | Bit(SIGINT) | Bit(SIGHUP)),
            (Bit(SIGTERM) | Bit(SIGINT) | Bit(SIGHUP)) & ~Bit(ignored));
  ASSERT_EQ(kill(getpid(), ignored), 0);
  EXPECT_FALSE(Readable(stops.descriptor()));
  EXPECT_EQ(stops.cause(), "");

  const std::string path = TargetPath("process_sleep");
  char seconds[] = "60";
  const char* arguments[] = {seconds};
  std::unique_ptr<UnixProcess> process =
      UnixProcess::create(path.c_str(), arguments, 1, std::make_shared<const CrashReporter>());
  ASSERT_NE(process, nullptr);
  ASSERT_TRUE(process->start());
  const pid_t target = process->pid();
  EXPECT_EQ(StandardSignalSetOf(target, "SigBlk"), maskBefore);
  EXPECT_EQ(StandardSignalSetOf(target, "SigIgn"), ignoredBefore);
  process->stop();

  ASSERT_EQ(kill(getpid(), stopSignal), 0);
  EXPECT_TRUE(WaitUntil([&] { return Readable(stops.descriptor()); }, kWaitMs));
  EXPECT_EQ(stops.cause(), std::string("SIG") + sigabbrev_np(stopSignal));
  EXPECT_TRUE(Readable(stops.descriptor())) << "taken off by cause()";
}

INSTANTIATE_TEST_SUITE_P(EachSignal, StopSignalsTest, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string("SIG") + sigabbrev_np(info.param);
                         });

}  // namespace
