#include "process/broken_pipe_signal.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <memory>

#include "process/unix_process.h"
#include "tests/support/target_path.h"
#include "tests/support/wait_until.h"

namespace {

bool SigpipeIgnored() {
  struct sigaction current;
  return sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

// The launcher ignores SIGPIPE, yet the target must see the disposition the launcher was
// started with: the default here.
TEST(BrokenPipeSignalTest, LauncherIgnoresItTargetKeepsTheInheritedDisposition) {
  ASSERT_FALSE(SigpipeIgnored());
  IgnoreBrokenPipeSignal();
  EXPECT_TRUE(SigpipeIgnored());

  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  EXPECT_EQ(write(fds[1], "x", 1), -1);  // EPIPE instead of death
  close(fds[1]);

  const std::string path = TargetPath("process_sigpipe_disposition");
  std::unique_ptr<UnixProcess> process =
      UnixProcess::create(path.c_str(), nullptr, 0, std::make_shared<const CrashReporter>());
  ASSERT_NE(process, nullptr);
  process->start();
  ASSERT_TRUE(WaitUntil([&] { return process->hasExited(); }, 10000));
  EXPECT_EQ(process->exitCode(), 0);

  RestoreBrokenPipeSignal();
  EXPECT_FALSE(SigpipeIgnored());
}

}  // namespace
