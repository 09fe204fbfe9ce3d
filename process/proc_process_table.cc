/*
 * Turns /proc text, kill and waitpid into answers about processes. Every lookup reads its files
 * afresh, so a process may vanish between being listed and being read. A stat text that does not
 * parse drops a candidate from the children, but makes hasEnded answer true. Only the choice
 * between the two ways of finding children is kept, made at the first lookup.
 */
#include "process/proc_process_table.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "log/retry_on_eintr.h"
#include "process/crash/proc_files.h"

namespace {

// Far beyond any children list or stat line; what a file holds past it is not read.
constexpr size_t kMaxFileBytes = 1 << 20;

std::string ReadBounded(const std::string& path) { return ReadProcFile(path, kMaxFileBytes); }

std::string ProcPath(pid_t pid) { return "/proc/" + std::to_string(pid); }

bool HasChildrenLists() {
  static const bool has = access("/proc/thread-self/children", F_OK) == 0;
  return has;
}

}  // namespace

bool ParseProcStat(const std::string& text, char* state, pid_t* parent) {
  // For "7 (a) b) S 1 ..." the last ')' leaves " S 1 ...", which gives the state S and the parent
  // 1.
  const size_t nameEnd = text.rfind(')');
  if (nameEnd == std::string::npos) return false;
  const char* rest = text.c_str() + nameEnd + 1;
  if (*rest++ != ' ' || *rest == '\0') return false;
  const char letter = *rest++;
  if (*rest++ != ' ') return false;
  char* end = nullptr;
  errno = 0;
  const long number = std::strtol(rest, &end, 10);
  // A parent of 0 passes, as pid 1 has; the outputs are written only once every check has held.
  if (end == rest || errno != 0 || number < 0 || (*end != ' ' && *end != '\0')) return false;
  *state = letter;
  *parent = static_cast<pid_t>(number);
  return true;
}

std::vector<pid_t> ParseChildrenList(const std::string& text) {
  std::vector<pid_t> pids;
  const char* next = text.c_str();
  for (;;) {
    char* end = nullptr;
    errno = 0;
    const long number = std::strtol(next, &end, 10);
    if (end == next) break;
    // A number out of range is skipped without ending the list: "12 0 34 " gives 12 and 34.
    if (errno == 0 && number > 0 && number <= INT32_MAX) pids.push_back(static_cast<pid_t>(number));
    next = end;
  }
  return pids;
}

std::vector<pid_t> ProcProcessTable::childrenOf(pid_t pid) {
  if (!HasChildrenLists()) return childrenFromStats(pid);
  std::vector<pid_t> children;
  const std::string tasks = ProcPath(pid) + "/task/";
  for (const pid_t tid : NumericEntries(tasks)) {
    const std::vector<pid_t> ofThread =
        ParseChildrenList(ReadBounded(tasks + std::to_string(tid) + "/children"));
    children.insert(children.end(), ofThread.begin(), ofThread.end());
  }
  return children;
}

std::vector<pid_t> ProcProcessTable::childrenFromStats(pid_t pid) {
  std::vector<pid_t> children;
  for (const pid_t candidate : NumericEntries("/proc")) {
    char state = '?';
    pid_t parent = 0;
    if (ParseProcStat(ReadBounded(ProcPath(candidate) + "/stat"), &state, &parent) &&
        parent == pid) {
      children.push_back(candidate);
    }
  }
  return children;
}

bool ProcProcessTable::hasEnded(pid_t pid) {
  char state = '?';
  pid_t parent = 0;
  if (!ParseProcStat(ReadBounded(ProcPath(pid) + "/stat"), &state, &parent)) return true;
  return state == 'Z' || state == 'X';
}

bool ProcProcessTable::signal(pid_t pid, int signal) {
  // Only EPERM counts as refused; ESRCH, a process already gone, gives true.
  return kill(pid, signal) == 0 || errno != EPERM;
}

void ProcProcessTable::collect(pid_t pid) {
  int ignored = 0;
  // WNOHANG keeps this from blocking when the process still has running threads and cannot be
  // collected yet.
  RetryOnEintr([&] { return waitpid(pid, &ignored, WNOHANG | __WALL); });
}
