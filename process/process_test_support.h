#ifndef ZDV_PROCESS_PROCESS_TEST_SUPPORT_H_
#define ZDV_PROCESS_PROCESS_TEST_SUPPORT_H_

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

// Helpers shared by the traced-process and launcher tests.

// The path of the test target program process_<name>.
std::string TargetPath(const std::string& name);

// Polls condition every 10 ms until it holds or timeoutMs has passed; returns the last result.
bool WaitUntil(const std::function<bool()>& condition, int timeoutMs);

bool FileExists(const std::string& path);
std::string ReadFile(const std::string& path);

// Whether pid names no process at all (neither running nor a zombie).
bool ProcessGone(pid_t pid);

// The processes whose parent is this test process, zombies included.
std::vector<pid_t> Children();

// What this test process holds: open descriptors, threads, and children that are zombies.
struct ResourceCounts {
  size_t descriptors = 0;
  size_t threads = 0;
  size_t zombieChildren = 0;
};
ResourceCounts CountResources();

// A fresh directory, removed with its files on destruction.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  std::string file(const std::string& name) const { return path + "/" + name; }
  // Writes text to the file name with mode; returns its path.
  std::string writeFile(const std::string& name, const std::string& text, int mode) const;

 private:
  std::string path;
};

// Sends standard error (which a child inherits) to a file while it lives.
class StderrCapture {
 public:
  explicit StderrCapture(const std::string& path);
  ~StderrCapture();
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

 private:
  int saved;
};

#endif  // ZDV_PROCESS_PROCESS_TEST_SUPPORT_H_
