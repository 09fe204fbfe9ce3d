#include "process/crash/source_line_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace {

constexpr size_t kMaxBytesRead = 16 << 20;
// A line longer than this is cut: the report shows no more of it anyway.
constexpr size_t kMaxLineKept = 4096;

// Finds line number in what fd holds, into *kept; false when it has no such line in reach.
bool FindLine(int fd, int number, std::string* kept) {
  char chunk[65536];
  int line = 1;
  for (size_t total = 0; total < kMaxBytesRead;) {
    const ssize_t got = read(fd, chunk, sizeof(chunk));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    // The last line may end without a line end.
    if (got == 0) return line == number && !kept->empty();
    total += static_cast<size_t>(got);
    for (ssize_t i = 0; i < got; ++i) {
      if (chunk[i] == '\n') {
        if (line == number) return true;
        ++line;
      } else if (line == number && kept->size() < kMaxLineKept) {
        *kept += chunk[i];
      }
    }
  }
  return false;
}

}  // namespace

bool ReadSourceLineText(const std::string& path, int number, std::string* text) {
  if (number <= 0) return false;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  struct stat status;
  std::string kept;
  const bool found =
      fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && FindLine(fd, number, &kept);
  close(fd);
  if (!found) return false;
  if (!kept.empty() && kept.back() == '\r') kept.pop_back();
  const size_t start = kept.find_first_not_of(" \t");
  *text = start == std::string::npos ? std::string() : kept.substr(start);
  return true;
}
