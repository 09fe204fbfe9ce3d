/*
 * Reads /proc files and folders into plain strings and numbers. ProcStatusField opens nothing
 * itself: it searches a text that was already read. Failures come back as empty or partial
 * results, and only ReadProcFile can also report why opening failed.
 */
#include "process/crash/proc_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "log/retry_on_eintr.h"

std::string ReadProcFile(const std::string& path, size_t limit, int* openError) {
  std::string text;
  const int fd = RetryOnEintr([&] { return open(path.c_str(), O_RDONLY | O_CLOEXEC); });
  if (openError != nullptr) *openError = fd < 0 ? errno : 0;
  if (fd < 0) return text;
  char chunk[4096];
  while (text.size() < limit) {
    const size_t want = std::min(sizeof(chunk), limit - text.size());
    const ssize_t got = RetryOnEintr([&] { return read(fd, chunk, want); });
    // A read error ends the loop just as the end of the file does: the text so far is returned and
    // *openError stays 0.
    if (got <= 0) break;
    text.append(chunk, static_cast<size_t>(got));
  }
  close(fd);
  return text;
}

std::string ProcStatusField(const std::string& text, const std::string& name) {
  const std::string key = name + ":";
  size_t at = 0;
  // Compares at line starts only, and with the colon, so "Cap" does not match "CapEff:". After a
  // final newline at equals text.size(), which compare allows.
  while (text.compare(at, key.size(), key) != 0) {
    at = text.find('\n', at);
    if (at == std::string::npos) return std::string();
    ++at;
  }
  at = text.find_first_not_of(" \t", at + key.size());
  if (at == std::string::npos) return std::string();
  const size_t end = text.find('\n', at);
  return text.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

std::vector<pid_t> NumericEntries(const std::string& path) {
  std::vector<pid_t> numbers;
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return numbers;
  while (const dirent* entry = readdir(dir)) {
    char* end = nullptr;
    const long number = std::strtol(entry->d_name, &end, 10);
    // Refuses names such as "self" or "..", where no digits are read, and "12a", where something
    // follows them.
    if (end != entry->d_name && *end == '\0' && number > 0) {
      numbers.push_back(static_cast<pid_t>(number));
    }
  }
  closedir(dir);
  return numbers;
}
