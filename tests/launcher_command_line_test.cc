// The launcher binary's exit status and standard error for command lines that end it early.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

struct Outcome {
  int status = -1;
  std::string err;
};

// Runs the launcher with args and a clean environment; gives up (and kills it) after 10 s.
// With closedStdout its standard output is a pipe that nobody reads any more.
Outcome RunLauncher(const std::vector<std::string>& args, bool closedStdout = false) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(ZDV_LAUNCHER_PATH));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  char* envp[] = {nullptr};

  int pipeFds[2];
  int outFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return {};
  if (pipe2(outFds, O_CLOEXEC) != 0) return {};
  if (closedStdout) close(outFds[0]);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(pipeFds[1], 2);
    if (closedStdout) dup2(outFds[1], 1);
    execve(argv[0], argv.data(), envp);
    _exit(127);
  }
  close(pipeFds[1]);
  close(outFds[1]);
  if (!closedStdout) close(outFds[0]);
  Outcome outcome;
  char chunk[4096];
  struct pollfd pfd = {pipeFds[0], POLLIN, 0};
  while (poll(&pfd, 1, 10000) > 0) {
    const ssize_t n = read(pipeFds[0], chunk, sizeof chunk);
    if (n <= 0) break;
    outcome.err.append(chunk, static_cast<size_t>(n));
  }
  close(pipeFds[0]);
  kill(pid, SIGKILL);  // no effect when it has already exited
  int status = 0;
  waitpid(pid, &status, 0);
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  return outcome;
}

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

TEST(LauncherCommandLineTest, EarlyEndsExitWithOneAndExplain) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string errStart;
  };
  const std::string usage = std::string("Usage: ") + ZDV_LAUNCHER_PATH + " [OPTIONS] -host";
  const Case cases[] = {
      {"no arguments", {}, "No binary given, use \"-bin <binary> [ARGS, ... ]\"\n" + usage},
      {"-help", {"-help", "-host", "h", "-port", "1", "-bin", "x"}, usage},
      {"bad verbosity", {"-verbosity", "LOUD"}, "Invalid verbosity\n" + usage},
      {"no host", {"-port", "1", "-bin", "x"}, "No host given, use \"-host <host>\"\n" + usage},
      {"no port", {"-host", "h", "-bin", "x"}, "No port given, use \"-port <port>\"\n" + usage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = RunLauncher(c.args);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_TRUE(StartsWith(outcome.err, c.errStart)) << outcome.err;
  }
}

TEST(LauncherCommandLineTest, UnrecognisedArgumentsStaySilentWithoutConsole) {
  const Outcome outcome = RunLauncher({"-bogus", "-host", "h", "-bin", "x"});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_TRUE(StartsWith(outcome.err, "No port given")) << outcome.err;
}

TEST(LauncherCommandLineTest, ConsoleShowsTheUnrecognisedArgumentWarning) {
  const Outcome outcome = RunLauncher({"-console", "-bogus", "-host", "h", "-bin", "x"});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_TRUE(StartsWith(outcome.err,
                         "\x1b[22;31m[WARNING] Uknown command line argument: -bogus\n"
                         "\x1b[22;37m\nNo port given"))
      << outcome.err;
}

// A console whose reader has gone must not end the launcher: here it goes on to the next
// fatal problem, the missing display.
TEST(LauncherCommandLineTest, ConsoleWithoutReaderDoesNotKillTheLauncher) {
  const Outcome outcome =
      RunLauncher({"-console", "-verbosity", "FINE", "-host", "h", "-port", "1", "-bin", "x"},
                  /*closedStdout=*/true);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_NE(outcome.err.find("Unable to determine which X11 server to use."), std::string::npos)
      << outcome.err;
}

}  // namespace
