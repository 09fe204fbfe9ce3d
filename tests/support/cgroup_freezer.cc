/*
 * Finds the mounted v1 freezer hierarchy, makes one directory in it for the object, and drives the
 * kernel through that directory's cgroup.procs and freezer.state. The constructor fills either
 * path or whyNot; while path is empty, freeze and thaw return false and the destructor does
 * nothing. Writing a state only asks for it, so both then poll until the file reads back the
 * wanted word.
 */
#include "tests/support/cgroup_freezer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <sstream>
#include <vector>

#include "log/shared_helpers.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/wait_until.h"

namespace {

constexpr int kSettleMs = 10000;

// The mount point of the v1 freezer hierarchy, from this process's mountinfo; empty when none is
// mounted. A line: ID PARENT MAJOR:MINOR ROOT MOUNTPOINT OPTIONS [OPTIONAL...] - TYPE SOURCE
// SUPER-OPTIONS.
std::string FreezerMount() {
  std::ifstream mounts("/proc/self/mountinfo");
  std::string line;
  while (std::getline(mounts, line)) {
    std::istringstream fields(line);
    std::vector<std::string> before;
    std::string field;
    while (fields >> field && field != "-") before.push_back(field);
    std::string type, source, options;
    // The optional fields vary in number, so the type is found behind the lone "-", not by
    // position. In "30 23 0:26 / /mnt/freezer rw - cgroup cgroup rw,freezer" the mount point is
    // before[4]; the size test keeps that index valid.
    if (!(fields >> type >> source >> options) || type != "cgroup" || before.size() < 5) continue;
    std::istringstream list(options);
    std::string option;
    while (std::getline(list, option, ',')) {
      if (option == "freezer") return before[4];
    }
  }
  return std::string();
}

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace

CgroupFreezer::CgroupFreezer() {
  const std::string mount = FreezerMount();
  if (mount.empty()) {
    whyNot =
        "no cgroup v1 freezer is mounted (cgroup v2's freezer lets SIGKILL through, so it "
        "cannot hold a process that must not die)";
    return;
  }
  static std::atomic<int> made{0};
  const std::string wanted =
      mount + "/zdv-test-" + std::to_string(getpid()) + "-" + std::to_string(made++);
  if (mkdir(wanted.c_str(), 0755) != 0) {
    whyNot = "cannot make a freezer cgroup at " + wanted + ": " + strerror(errno);
    return;
  }
  path = wanted;
}

CgroupFreezer::~CgroupFreezer() {
  if (path.empty()) return;
  thaw();
  // A thawed process with SIGKILL pending dies at once, but leaves the cgroup only once ended.
  WaitUntil([&] { return rmdir(path.c_str()) == 0 || errno != EBUSY; }, kSettleMs);
}

// The process joins before the state is written, and the chain stops at the first step that fails.
bool CgroupFreezer::freeze(pid_t pid) {
  return !path.empty() && write("cgroup.procs", std::to_string(pid)) &&
         write("freezer.state", "FROZEN") && reaches("FROZEN");
}

bool CgroupFreezer::thaw() {
  return !path.empty() && write("freezer.state", "THAWED") && reaches("THAWED");
}

int64_t CgroupFreezer::msTakenBy(const std::function<void()>& call, int timeoutMs) {
  const int64_t began = NowMs();
  std::future<void> done = std::async(std::launch::async, call);
  if (done.wait_for(std::chrono::milliseconds(timeoutMs)) == std::future_status::ready) {
    return NowMs() - began;
  }
  // Thawing has to come before the wait, which has no limit: a call blocked on a frozen process
  // would otherwise never finish.
  thaw();
  done.wait();
  return -1;
}

bool CgroupFreezer::write(const std::string& name, const std::string& text) {
  const int fd = open((path + "/" + name).c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  return close(fd) == 0 && written;
}

// The kernel ends the word with a newline, and reports FREEZING while some task is not yet frozen,
// which does not match and keeps the wait going.
bool CgroupFreezer::reaches(const std::string& wanted) {
  return WaitUntil([&] { return Trimmed(ReadFile(path + "/freezer.state")) == wanted; }, kSettleMs);
}
