// The launcher binary's exit status, output and log entries for command lines that end it early.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/journal_stand_in.h"

namespace {

struct Outcome {
  int status = -1;
  std::string out;  // empty with closedStdout
  std::string err;
  std::string skipped;  // why prepare could not ready the child; nothing ran then
};

// Runs in the child before the launcher is executed; returns why it could not, or "".
using Prepare = std::function<std::string()>;

// Reads whatever a descriptor has, appending it to text; false at its end.
bool ReadInto(int fd, std::string* text) {
  char chunk[4096];
  const ssize_t n = read(fd, chunk, sizeof chunk);
  if (n <= 0) return false;
  text->append(chunk, static_cast<size_t>(n));
  return true;
}

// Runs the launcher with args and a clean environment; gives up (and kills it) after 10 s.
// With closedStdout its standard output is a pipe that nobody reads any more. While it runs,
// each datagram arriving on datagrams (when not -1) is kept in *received.
Outcome RunLauncher(const std::vector<std::string>& args, bool closedStdout = false,
                    const Prepare& prepare = nullptr, int datagrams = -1,
                    std::vector<std::string>* received = nullptr) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(ZDV_LAUNCHER_PATH));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  int errFds[2];
  int outFds[2];
  int skipFds[2];
  if (pipe2(errFds, O_CLOEXEC) != 0) return {};
  if (pipe2(outFds, O_CLOEXEC) != 0) return {};
  if (pipe2(skipFds, O_CLOEXEC) != 0) return {};
  if (closedStdout) close(outFds[0]);
  const pid_t pid = fork();
  if (pid == 0) {
    // The launcher starts with an empty environment, or what prepare set.
    clearenv();
    const std::string why = prepare ? prepare() : "";
    if (!why.empty()) {
      (void)!write(skipFds[1], why.data(), why.size());
      _exit(125);
    }
    dup2(errFds[1], 2);
    dup2(outFds[1], 1);
    execve(argv[0], argv.data(), environ);
    _exit(127);
  }
  close(errFds[1]);
  close(outFds[1]);
  close(skipFds[1]);
  Outcome outcome;
  std::vector<pollfd> watched = {
      {errFds[0], POLLIN, 0}, {closedStdout ? -1 : outFds[0], POLLIN, 0}, {datagrams, POLLIN, 0}};
  // Until both streams have ended; a negative descriptor is not watched.
  while ((watched[0].fd >= 0 || watched[1].fd >= 0) &&
         poll(watched.data(), watched.size(), 10000) > 0) {
    for (int i = 0; i < 2; ++i) {
      if (watched[i].revents != 0 &&
          !ReadInto(watched[i].fd, i == 0 ? &outcome.err : &outcome.out)) {
        watched[i].fd = -1;
      }
    }
    if (watched[2].revents != 0) {
      char datagram[65536];
      const ssize_t n = recv(datagrams, datagram, sizeof datagram, MSG_DONTWAIT);
      if (n > 0) received->emplace_back(datagram, static_cast<size_t>(n));
    }
  }
  close(errFds[0]);
  if (!closedStdout) close(outFds[0]);
  kill(pid, SIGKILL);  // no effect when it has already exited
  int status = 0;
  waitpid(pid, &status, 0);
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  while (ReadInto(skipFds[0], &outcome.skipped)) {
  }
  close(skipFds[0]);
  char datagram[65536];
  ssize_t n = 0;
  while (datagrams >= 0 && (n = recv(datagrams, datagram, sizeof datagram, MSG_DONTWAIT)) > 0) {
    received->emplace_back(datagram, static_cast<size_t>(n));
  }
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

// Told on standard error before anything else, whatever keeps the file from being written,
// and the launcher goes on (here to find that it has no display).
TEST(LauncherCommandLineTest, UnwritableLogIsToldAtStartUp) {
  char scratch[] = "/tmp/zdv-log-XXXXXX";
  ASSERT_NE(mkdtemp(scratch), nullptr);
  const std::string locked = std::string(scratch) + "/locked";
  ASSERT_EQ(mkdir(locked.c_str(), 0500), 0);
  std::vector<std::string> paths = {"/dev/full", scratch, std::string(scratch) + "/missing/zdv.log",
                                    "/proc/version"};
  // Root may write there.
  if (geteuid() != 0) paths.push_back(locked + "/zdv.log");
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    const Outcome outcome = RunLauncher({"-log", path, "-host", "h", "-port", "1", "-bin", "x"});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_TRUE(StartsWith(outcome.err, "zoderuzedivev: -log: " + path + " cannot be written ("))
        << outcome.err;
    EXPECT_NE(outcome.err.find("); logging goes on without it\nUnable to determine which X11"),
              std::string::npos)
        << outcome.err;
  }
  rmdir(locked.c_str());
  rmdir(scratch);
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

// A set, non-empty NO_COLOR takes the colour codes off the console's lines; an empty one is as
// if unset.
TEST(LauncherCommandLineTest, NoColorTakesTheColourCodesOff) {
  const std::vector<std::string> args = {"-console", "-verbosity", "FINE", "-bogus", "-host",
                                         "h",        "-port",      "1",    "-bin",   "x"};
  struct Case {
    const char* noColor;  // null: unset
    bool coloured;
  };
  for (const Case& c : {Case{"1", false}, Case{"", true}, Case{nullptr, true}}) {
    SCOPED_TRACE(c.noColor == nullptr ? "unset" : std::string("NO_COLOR=") + c.noColor);
    const Outcome outcome = RunLauncher(args, false, [&c] {
      if (c.noColor != nullptr) setenv("NO_COLOR", c.noColor, 1);
      return std::string();
    });
    EXPECT_EQ(outcome.status, 1);
    const std::string console = outcome.out + outcome.err;
    EXPECT_NE(console.find("[FINE]    \t-host: h"), std::string::npos) << console;
    EXPECT_EQ(console.find('\x1b') != std::string::npos, c.coloured) << console;
  }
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

TEST(LauncherCommandLineTest, VersionIsPrintedAndEndsWithZero) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"-version"},
                                               {"-console", "-version", "-bogus", "-bin", "x"},
                                               {"--version"}}) {
    SCOPED_TRACE(args[0]);
    const Outcome outcome = RunLauncher(args);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, "zoderuzedivev " ZDV_VERSION "\n");
    EXPECT_EQ(outcome.err, "");
  }
}

// In the forked child: a mount namespace of its own with a fresh /run, so that the journal's
// socket path is free; when journal is not -1 it is bound there, standing in for journald.
std::string PrivateJournal(int journal) {
  if (unshare(CLONE_NEWNS) != 0) {
    // Without the privilege, a user namespace in which this user is root gives it.
    const std::string uid = std::to_string(getuid());
    const std::string gid = std::to_string(getgid());
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
      return std::string("no private mount namespace here: ") + std::strerror(errno);
    }
    const std::pair<const char*, std::string> maps[] = {{"/proc/self/setgroups", "deny"},
                                                        {"/proc/self/uid_map", "0 " + uid + " 1"},
                                                        {"/proc/self/gid_map", "0 " + gid + " 1"}};
    for (const auto& map : maps) {
      const int fd = open(map.first, O_WRONLY | O_CLOEXEC);
      const bool written = fd != -1 && write(fd, map.second.data(), map.second.size()) > 0;
      if (fd != -1) close(fd);
      if (!written) return std::string("cannot write ") + map.first + ": " + std::strerror(errno);
    }
  }
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0) {
    return std::string("cannot mount a private /run: ") + std::strerror(errno);
  }
  if (mkdir("/run/systemd", 0755) != 0 || mkdir("/run/systemd/journal", 0755) != 0) {
    return std::string("cannot make /run/systemd/journal: ") + std::strerror(errno);
  }
  if (journal == -1) return "";
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, "/run/systemd/journal/socket");
  if (bind(journal, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    return std::string("cannot bind the journal's socket: ") + std::strerror(errno);
  }
  return "";
}

// -journal with a stand-in journal: the launcher logs its start-up, then ends for want of a
// display.
TEST(LauncherCommandLineTest, JournalGetsEveryEntryWithItsPriority) {
  const int journal = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_NE(journal, -1);
  std::vector<std::string> datagrams;
  const Outcome outcome = RunLauncher(
      {"-journal", "-verbosity", "FINEST", "-bogus", "-host", "h", "-port", "1", "-bin", "x"},
      false, [journal] { return PrivateJournal(journal); }, journal, &datagrams);
  close(journal);
  if (!outcome.skipped.empty()) GTEST_SKIP() << outcome.skipped;

  EXPECT_EQ(outcome.status, 1);
  EXPECT_TRUE(StartsWith(outcome.err, "Unable to determine which X11 server")) << outcome.err;
  utsname names;
  ASSERT_EQ(uname(&names), 0);
  const std::string identifier = std::string(names.nodename) + ":1";
  // The level's tag opens each line; the priority follows it.
  const std::pair<std::string, std::string> priorities[] = {{"[FINEST]  ", "7"},
                                                            {"[FINE]    ", "7"},
                                                            {"[INFO]    ", "6"},
                                                            {"[WARNING] ", "4"},
                                                            {"[SEVERE]  ", "3"}};
  std::vector<std::string> messages;
  for (const std::string& datagram : datagrams) {
    const auto fields = JournalFields(datagram);
    ASSERT_EQ(fields.size(), 4u) << datagram;
    SCOPED_TRACE(fields[0].second);
    EXPECT_EQ(fields[0].first, "MESSAGE");
    messages.push_back(fields[0].second);
    std::string priority = "?";
    for (const auto& entry : priorities) {
      if (StartsWith(fields[0].second, entry.first)) priority = entry.second;
    }
    EXPECT_EQ(fields[1], std::make_pair(std::string("PRIORITY"), priority));
    EXPECT_EQ(fields[2],
              std::make_pair(std::string("SYSLOG_IDENTIFIER"), std::string("zoderuzedivev")));
    EXPECT_EQ(fields[3], std::make_pair(std::string("ZDV_ID"), identifier));
  }
  // The warning's newline sends its message in the length form. The version
  // is the service log's alone.
  const std::vector<std::string> expected = {
      "[WARNING] Uknown command line argument: -bogus\n",
      "[FINE]    Zoderuzedivev starting with the following configuration:",
      "[FINE]    \t-bin: x",
      "[FINE]    \t-host: h",
      "[FINE]    \t-port: 1",
      ("[FINE]    \tversion: " ZDV_VERSION)};
  EXPECT_EQ(messages, expected);
}

TEST(LauncherCommandLineTest, JournalThatNobodyListensToIsToldOnce) {
  const Outcome outcome = RunLauncher(
      {"-journal", "-console", "-verbosity", "FINE", "-host", "h", "-port", "1", "-bin", "x"},
      false, [] { return PrivateJournal(-1); });
  if (!outcome.skipped.empty()) GTEST_SKIP() << outcome.skipped;

  EXPECT_EQ(outcome.status, 1);
  const std::string note =
      "zoderuzedivev: -journal: the systemd journal cannot be reached at "
      "/run/systemd/journal/socket (No such file or directory); logging goes on without it\n";
  EXPECT_TRUE(StartsWith(outcome.err, note)) << outcome.err;
  EXPECT_EQ(outcome.err.find(note, 1), std::string::npos) << outcome.err;
  // The console still gets every line, and the service log's own entries never.
  EXPECT_NE(outcome.out.find("[FINE]    \t-port: 1"), std::string::npos) << outcome.out;
  EXPECT_EQ(outcome.out.find("version"), std::string::npos) << outcome.out;
}

}  // namespace
