#include "tests/soak/proc_probe.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

int CountEntries(const std::string& path) {
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return -1;
  int count = 0;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(dir);
  return count;
}

// The parent pid and state of pid from /proc/<pid>/stat; false when it is gone. The command
// name may hold spaces and parentheses, so the fields are read after its last ')'.
bool ReadStat(pid_t pid, pid_t* parent, char* state) {
  // Read with plain calls: a process that ends while it is read fails the read with ESRCH,
  // which a stream buffer iterator turns into an exception.
  const int fd = open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[1024];
  const ssize_t length = read(fd, buffer, sizeof(buffer));
  close(fd);
  if (length <= 0) return false;
  const std::string text(buffer, static_cast<size_t>(length));
  const size_t nameEnd = text.rfind(')');
  if (nameEnd == std::string::npos) return false;
  std::istringstream rest(text.substr(nameEnd + 1));
  return static_cast<bool>(rest >> *state >> *parent);
}

}  // namespace

std::vector<std::pair<pid_t, char>> ChildrenOf(pid_t parent) {
  std::vector<std::pair<pid_t, char>> children;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return children;
  while (dirent* entry = readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0') continue;
    pid_t itsParent = 0;
    char state = '?';
    if (ReadStat(static_cast<pid_t>(pid), &itsParent, &state) && itsParent == parent) {
      children.emplace_back(static_cast<pid_t>(pid), state);
    }
  }
  closedir(proc);
  return children;
}

bool ProcessAlive(pid_t pid) {
  pid_t parent = 0;
  char state = '?';
  return ReadStat(pid, &parent, &state) && state != 'Z' && state != 'X';
}

bool ReadProcessUsage(pid_t pid, ProcessUsage* usage) {
  const std::string root = "/proc/" + std::to_string(pid);
  ProcessUsage read;
  read.descriptors = CountEntries(root + "/fd");
  read.threads = CountEntries(root + "/task");
  std::ifstream status(root + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) read.residentKb = std::atol(line.c_str() + 6);
  }
  if (read.descriptors < 0 || read.threads < 0 || read.residentKb < 0) return false;
  for (const auto& child : ChildrenOf(pid)) {
    if (child.second == 'Z') {
      ++read.zombies;
    } else {
      read.children.push_back(child.first);
    }
  }
  *usage = read;
  return true;
}

std::string Describe(const ProcessUsage& usage) {
  std::ostringstream text;
  text << "descriptors " << usage.descriptors << ", threads " << usage.threads << ", children "
       << usage.children.size() << ", zombies " << usage.zombies << ", resident "
       << usage.residentKb << " kB";
  return text.str();
}
