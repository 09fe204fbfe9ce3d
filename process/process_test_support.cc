/*
 * Gives the process tests their view of the system: polling, file access, and what this process
 * holds according to /proc. Children and CountResources both rest on DirectoryEntries and ReadStat
 * and look at a live system, so a process that disappears midway is passed over. ScratchDir and
 * StderrCapture undo in their destructors what their constructors set up.
 */
#include "process/process_test_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

#include "log/shared_helpers.h"

namespace {

std::vector<std::string> DirectoryEntries(const std::string& path) {
  std::vector<std::string> names;
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return names;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  return names;
}

// The state letter and parent of /proc/<pid>/stat, whose second field may hold spaces.
bool ReadStat(const std::string& pid, char* state, pid_t* parent) {
  const std::string stat = ReadFile("/proc/" + pid + "/stat");
  const size_t end = stat.rfind(')');
  if (end == std::string::npos) return false;
  return sscanf(stat.c_str() + end + 1, " %c %d", state, parent) == 2;
}

}  // namespace

std::string TargetPath(const std::string& name) {
  return std::string(ZDV_TARGETS_DIR) + "/process_" + name;
}

bool WaitUntil(const std::function<bool()>& condition, int timeoutMs) {
  const int64_t deadline = NowMs() + timeoutMs;
  while (!condition()) {
    // One last look after the deadline, as the condition may have come true since it was tested
    // above.
    if (NowMs() > deadline) return condition();
    SleepMs(10);
  }
  return true;
}

bool FileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Signal 0 delivers nothing and only checks that the pid exists, which a zombie's still does.
bool ProcessGone(pid_t pid) { return kill(pid, 0) == -1 && errno == ESRCH; }

std::vector<pid_t> Children() {
  std::vector<pid_t> children;
  for (const std::string& name : DirectoryEntries("/proc")) {
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    char state = 0;
    pid_t parent = 0;
    if (ReadStat(name, &state, &parent) && parent == getpid()) children.push_back(stoi(name));
  }
  return children;
}

ResourceCounts CountResources() {
  ResourceCounts counts;
  // The directory opened for the listing is itself among the entries, so this count is useful for
  // comparison with another one taken the same way.
  counts.descriptors = DirectoryEntries("/proc/self/fd").size();
  counts.threads = DirectoryEntries("/proc/self/task").size();
  for (const pid_t child : Children()) {
    char state = 0;
    pid_t parent = 0;
    if (ReadStat(std::to_string(child), &state, &parent) && state == 'Z') ++counts.zombieChildren;
  }
  return counts;
}

ScratchDir::ScratchDir() {
  char pattern[] = "/tmp/zdv-process-XXXXXX";
  const char* made = mkdtemp(pattern);
  path = made != nullptr ? made : "/tmp";
}

ScratchDir::~ScratchDir() {
  for (const std::string& name : DirectoryEntries(path)) unlink(file(name).c_str());
  rmdir(path.c_str());
}

std::string ScratchDir::writeFile(const std::string& name, const std::string& text,
                                  int mode) const {
  const std::string target = file(name);
  {
    // The inner block closes the stream before the path is handed out: the text is flushed, and
    // Linux refuses to execute a file still open for writing.
    std::ofstream out(target, std::ios::binary);
    out << text;
  }
  chmod(target.c_str(), mode);
  return target;
}

// The saved copy is closed on exec while the descriptor made by dup2 is not, so a child program
// inherits only the redirected one.
StderrCapture::StderrCapture(const std::string& path)
    : saved(fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0)) {
  fflush(stderr);
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  dup2(fd, STDERR_FILENO);
  close(fd);
}

StderrCapture::~StderrCapture() {
  // Text still buffered belongs in the capture file, so it goes out before the old destination
  // returns.
  fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
}
