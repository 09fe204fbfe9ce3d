#include "tests/support/xvfb_server.h"

#include <X11/Xlib.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <utility>

#include "tests/support/child_process.h"
#include "tests/support/wait_until.h"

namespace {

const int kStartAttempts = 20;
const int kStartTimeoutMs = 10000;
const int kStopTimeoutMs = 5000;

bool Exists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

// The pid in a display's lock file, which the server that holds the number writes; -1 without
// one.
pid_t LockOwner(int number) {
  std::FILE* lock = std::fopen(("/tmp/.X" + std::to_string(number) + "-lock").c_str(), "r");
  if (lock == nullptr) return -1;
  long pid = -1;
  if (std::fscanf(lock, "%ld", &pid) != 1) pid = -1;
  std::fclose(lock);
  return static_cast<pid_t>(pid);
}

bool Accepts(const std::string& display) {
  Display* connection = XOpenDisplay(display.c_str());
  if (connection == nullptr) return false;
  XCloseDisplay(connection);
  return true;
}

}  // namespace

XvfbServer::XvfbServer(const std::string& screen, const std::vector<std::string>& extraArguments)
    : XvfbServer("Xvfb", {"-screen", "0", screen}, extraArguments) {}

std::unique_ptr<XvfbServer> XvfbServer::Other(const std::string& program,
                                              const std::vector<std::string>& screenArguments) {
  return std::unique_ptr<XvfbServer>(new XvfbServer(program, screenArguments, {}));
}

XvfbServer::XvfbServer(std::string program, std::vector<std::string> screenArguments,
                       const std::vector<std::string>& extraArguments)
    : program(std::move(program)),
      screenArguments(std::move(screenArguments)),
      extraArguments(extraArguments) {
  // Spread parallel test processes over different numbers so that they rarely race for one.
  int candidate = 100 + static_cast<int>(getpid() % 800);
  for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
    candidate = FreeDisplayNumber(candidate);
    if (startOn(candidate)) return;
    ++candidate;
  }
  std::string screen;
  for (const std::string& argument : this->screenArguments) screen += " " + argument;
  std::fprintf(stderr, "XvfbServer: could not start %s with%s\n", this->program.c_str(),
               screen.c_str());
}

XvfbServer::~XvfbServer() { stop(); }

int XvfbServer::FreeDisplayNumber(int first) {
  for (int number = first;; ++number) {
    const std::string text = std::to_string(number);
    if (!Exists("/tmp/.X11-unix/X" + text) && !Exists("/tmp/.X" + text + "-lock")) return number;
  }
}

bool XvfbServer::startOn(int candidate) {
  const std::string display = ":" + std::to_string(candidate);
  std::vector<std::string> arguments = {program, display};
  arguments.insert(arguments.end(), screenArguments.begin(), screenArguments.end());
  arguments.insert(arguments.end(), {"-noreset", "-nolisten", "tcp"});
  arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
  // The server's chatter (keyboard compiler warnings and the like) stays in its files.
  auto child = std::make_unique<ChildProcess>(arguments, ChildProcess::Inherited());
  if (!child->started()) return false;
  bool lost = false;  // another server took the number first
  // A server another test started on the same number at the same moment accepts too: the
  // display is this one's only once its lock names this child.
  const bool accepts = WaitUntil(
      [&] {
        lost = child->waitForEnd(0);
        return lost || (Accepts(display) && LockOwner(candidate) == child->processId());
      },
      kStartTimeoutMs, 20);
  if (!accepts || lost) return false;  // destruction kills and reaps it
  server = std::move(child);
  name = display;
  number = candidate;
  return true;
}

void XvfbServer::stop() {
  if (server == nullptr) return;
  server->stop(kStopTimeoutMs);
  server.reset();
}

void XvfbServer::kill() {
  if (server == nullptr) return;
  ::kill(server->processId(), SIGKILL);
  server->waitForEnd(kStopTimeoutMs);
  server.reset();
}

bool XvfbServer::restart() {
  // number stays -1 until a first start succeeds, so before that there is no display to return to.
  if (server != nullptr || number < 0) return false;
  return startOn(number);
}

pid_t XvfbServer::processId() const { return server != nullptr ? server->processId() : -1; }
