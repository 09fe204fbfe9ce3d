#include "tests/support/xvfb_server.h"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

extern char** environ;

namespace {

const int kStartAttempts = 20;
const int kPollMs = 20;
const int kStartTimeoutMs = 10000;
const int kStopTimeoutMs = 5000;

bool Exists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

// Polls waitpid until the child has ended or timeoutMs has passed; true when it ended.
bool WaitForExit(pid_t pid, int timeoutMs) {
  for (int waited = 0; waited <= timeoutMs; waited += kPollMs) {
    int status;
    const pid_t result = waitpid(pid, &status, WNOHANG);
    if (result == pid || (result < 0 && errno != EINTR)) return true;
    usleep(kPollMs * 1000);
  }
  return false;
}

}  // namespace

XvfbServer::XvfbServer(const std::string& screen, const std::vector<std::string>& extraArguments) {
  // Spread parallel test processes over different numbers so that they rarely race for one.
  int number = 100 + static_cast<int>(getpid() % 800);
  for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
    number = FreeDisplayNumber(number);
    if (startOn(number, screen, extraArguments)) return;
    ++number;
  }
  std::fprintf(stderr, "XvfbServer: could not start Xvfb with screen %s\n", screen.c_str());
}

XvfbServer::~XvfbServer() { stop(); }

int XvfbServer::FreeDisplayNumber(int first) {
  for (int number = first;; ++number) {
    const std::string text = std::to_string(number);
    if (!Exists("/tmp/.X11-unix/X" + text) && !Exists("/tmp/.X" + text + "-lock")) return number;
  }
}

bool XvfbServer::startOn(int number, const std::string& screen,
                         const std::vector<std::string>& extraArguments) {
  const std::string display = ":" + std::to_string(number);
  std::vector<std::string> arguments = {"Xvfb", display,    "-screen",   "0",
                                        screen, "-noreset", "-nolisten", "tcp"};
  arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(&argument[0]);
  argv.push_back(nullptr);

  // The server's chatter (keyboard compiler warnings and the like) would drown test output.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t child;
  const int spawned = posix_spawnp(&child, "Xvfb", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;

  for (int waited = 0; waited < kStartTimeoutMs; waited += kPollMs) {
    int status;
    if (waitpid(child, &status, WNOHANG) == child) return false;  // lost a race for the number
    if (Display* connection = XOpenDisplay(display.c_str())) {
      XCloseDisplay(connection);
      pid = child;
      name = display;
      return true;
    }
    usleep(kPollMs * 1000);
  }
  kill(child, SIGKILL);
  WaitForExit(child, kStopTimeoutMs);
  return false;
}

void XvfbServer::stop() {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  if (!WaitForExit(pid, kStopTimeoutMs)) {
    kill(pid, SIGKILL);
    WaitForExit(pid, kStopTimeoutMs);
  }
  pid = -1;
}
