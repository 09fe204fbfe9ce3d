#include "tests/support/proc_probe.h"

#include <dirent.h>
#include <sys/syscall.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "process/crash/proc_files.h"
#include "tests/support/wait_until.h"

namespace {

// The whole of a /proc file: a process that ends while it is read fails the read with ESRCH,
// which is then just an empty or a shorter text.
std::string ProcText(const std::string& path) { return ReadProcFile(path, SIZE_MAX); }

// The entries of a /proc folder besides "." and ".."; -1 when it cannot be read.
int CountEntries(const std::string& path) {
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return -1;
  int count = 0;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(dir);
  return count;
}

// The state letter and parent pid of /proc/<pid>/stat; false when it is gone. The command
// name may hold spaces and parentheses, so the fields are read after its last ')'.
bool ReadStat(pid_t pid, char* state, pid_t* parent) {
  const std::string text = ProcText("/proc/" + std::to_string(pid) + "/stat");
  const size_t nameEnd = text.rfind(')');
  if (nameEnd == std::string::npos) return false;
  std::istringstream rest(text.substr(nameEnd + 1));
  return static_cast<bool>(rest >> *state >> *parent);
}

// The value of "field:" in /proc/<pid>/status; empty when missing.
std::string StatusField(pid_t pid, const std::string& field) {
  std::istringstream status(ProcText("/proc/" + std::to_string(pid) + "/status"));
  std::string line;
  while (std::getline(status, line)) {
    if (line.compare(0, field.size() + 1, field + ":") == 0) return line.substr(field.size() + 1);
  }
  return "";
}

}  // namespace

Liveness LivenessOf(pid_t pid) {
  char state = '?';
  pid_t parent = 0;
  if (!ReadStat(pid, &state, &parent) || state == 'X') return Liveness::kGone;
  return state == 'Z' ? Liveness::kZombie : Liveness::kAlive;
}

bool ProcessAlive(pid_t pid) { return LivenessOf(pid) == Liveness::kAlive; }

bool EndsWithin(pid_t pid, int timeoutMs) {
  return WaitUntil([pid] { return !ProcessAlive(pid); }, timeoutMs, 20);
}

std::vector<std::pair<pid_t, char>> ChildrenOf(pid_t parent) {
  std::vector<std::pair<pid_t, char>> children;
  for (const pid_t pid : NumericEntries("/proc")) {
    char state = '?';
    pid_t itsParent = 0;
    if (ReadStat(pid, &state, &itsParent) && itsParent == parent) {
      children.emplace_back(pid, state);
    }
  }
  return children;
}

std::vector<pid_t> LiveChildren(pid_t parent) {
  std::vector<pid_t> live;
  for (const auto& child : ChildrenOf(parent)) {
    if (child.second != 'Z' && child.second != 'X') live.push_back(child.first);
  }
  return live;
}

pid_t LiveChild(pid_t parent) {
  const std::vector<pid_t> live = LiveChildren(parent);
  return live.empty() ? -1 : live.front();
}

bool ReadProcessUsage(pid_t pid, ProcessUsage* usage) {
  const std::string root = "/proc/" + std::to_string(pid);
  ProcessUsage read;
  read.descriptors = CountEntries(root + "/fd");
  read.threads = CountEntries(root + "/task");
  const long long resident = StatusBytes(pid, "VmRSS");
  if (read.descriptors < 0 || read.threads < 0 || resident < 0) return false;
  read.residentKb = static_cast<long>(resident / 1024);
  for (const auto& child : ChildrenOf(pid)) {
    if (child.second == 'Z') ++read.zombies;
  }
  read.children = LiveChildren(pid);
  *usage = read;
  return true;
}

ProcessUsage SettledUsage(pid_t pid, const ProcessUsage& before) {
  ProcessUsage usage;
  WaitUntil([&] { return ReadProcessUsage(pid, &usage) && usage.threads <= before.threads; }, 1000,
            5);
  return usage;
}

std::string Describe(const ProcessUsage& usage) {
  std::ostringstream text;
  text << "descriptors " << usage.descriptors << ", threads " << usage.threads << ", children "
       << usage.children.size() << ", zombies " << usage.zombies << ", resident "
       << usage.residentKb << " kB";
  return text.str();
}

long long StatusBytes(pid_t pid, const std::string& field) {
  std::istringstream value(StatusField(pid, field));
  long long kilobytes = -1;
  value >> kilobytes;
  return kilobytes < 0 ? -1 : kilobytes * 1024;
}

long long SysvSegmentsResidentBytes(pid_t pid) {
  const std::string text = ProcText("/proc/" + std::to_string(pid) + "/smaps");
  if (text.empty()) return -1;
  std::istringstream lines(text);
  std::string line;
  bool segment = false;  // the mapping whose fields follow
  long long kilobytes = 0;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string first;
    fields >> first;
    if (first.empty() || first.back() != ':') {
      // A mapping's line: range, permissions, offset, device, inode, then its name.
      std::string name;
      for (int i = 0; i < 5; ++i) fields >> name;
      segment = name.compare(0, 5, "/SYSV") == 0;
    } else if (segment && first == "Rss:") {
      long long value = 0;
      fields >> value;
      kilobytes += value;
    }
  }
  return kilobytes * 1024;
}

long long SysvSegmentsCreatedResidentBytes(pid_t creator) {
  std::istringstream lines(ProcText("/proc/sysvipc/shm"));
  std::string line;
  if (!std::getline(lines, line)) return -1;
  // Columns by the header's names: key shmid perms size cpid lpid nattch uid gid cuid cgid
  // atime dtime ctime rss swap.
  std::istringstream header(line);
  std::vector<std::string> names;
  for (std::string name; header >> name;) names.push_back(name);
  const auto column = [&](const char* wanted) {
    return std::find(names.begin(), names.end(), wanted) - names.begin();
  };
  const size_t cpid = static_cast<size_t>(column("cpid"));
  const size_t rss = static_cast<size_t>(column("rss"));
  if (cpid >= names.size() || rss >= names.size()) return -1;
  long long bytes = 0;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::vector<std::string> values;
    for (std::string value; fields >> value;) values.push_back(value);
    if (values.size() == names.size() && values[cpid] == std::to_string(creator)) {
      bytes += std::atoll(values[rss].c_str());
    }
  }
  return bytes;
}

bool HandlesSignal(pid_t pid, int signal) {
  const unsigned long long bit = 1ull << (signal - 1);
  for (const char* field : {"SigCgt", "SigIgn"}) {
    const std::string mask = StatusField(pid, field);
    if (!mask.empty() && (std::strtoull(mask.c_str(), nullptr, 16) & bit) != 0) return true;
  }
  return false;
}

std::optional<unsigned long long> SignalSetOf(pid_t pid, const std::string& field) {
  const std::string mask = StatusField(pid, field);
  if (mask.empty()) return std::nullopt;
  return std::strtoull(mask.c_str(), nullptr, 16);
}

bool BlockedSending(pid_t pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task/";
  for (const pid_t tid : NumericEntries(tasks)) {
    const std::string task = std::to_string(tid);
    // The kernel names the wait after its helper, which differs between versions.
    const std::string wait = ProcText(tasks + task + "/wchan");
    if (wait != "sk_stream_wait_memory" && wait != "wait_woken") continue;
    // The same helper waits for data to receive: the call it sleeps in tells them apart.
    long call = -1;
    std::istringstream(ProcText(tasks + task + "/syscall")) >> call;
    if (call == SYS_sendto || call == SYS_sendmsg || call == SYS_write || call == SYS_writev) {
      return true;
    }
  }
  return false;
}

bool BlockedWritingToPipe(pid_t pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task/";
  for (const pid_t tid : NumericEntries(tasks)) {
    // pipe_write, or anon_pipe_write in newer kernels.
    if (ProcText(tasks + std::to_string(tid) + "/wchan").find("pipe_write") != std::string::npos) {
      return true;
    }
  }
  return false;
}

bool SleepsInPoll(pid_t pid, pid_t tid) {
  long call = -1;
  std::istringstream(
      ProcText("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/syscall")) >>
      call;
  return call == SYS_poll || call == SYS_ppoll;
}
