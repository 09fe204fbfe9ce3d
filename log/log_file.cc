#include "log/log_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include "log/retry_on_eintr.h"

namespace {

// A descriptor for appending to path, or -1 with errno.
int OpenForAppending(const std::string& path) {
  return RetryOnEintr(
      [&] { return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666); });
}

// Writes size bytes from data to fd, through short writes; 0 or the errno.
int WriteAll(int fd, const char* data, size_t size) {
  while (size != 0) {
    const ssize_t written = RetryOnEintr([&] { return ::write(fd, data, size); });
    if (written < 0) return errno;
    if (written == 0) return EIO;  // takes nothing, yet says no error
    data += written;
    size -= static_cast<size_t>(written);
  }
  return 0;
}

// Closes fd; error, or close's own errno when error is 0.
int CloseKeeping(int fd, int error) {
  if (::close(fd) != 0 && error == 0) error = errno;
  return error;
}

}  // namespace

int AppendLogLine(const std::string& path, const std::string& line) {
  const int fd = OpenForAppending(path);
  if (fd == -1) return errno;
  // One write, so that the line and its newline stay together.
  const std::string record = line + '\n';
  return CloseKeeping(fd, WriteAll(fd, record.data(), record.size()));
}

int CheckLogFile(const std::string& path) {
  const int fd = OpenForAppending(path);
  if (fd == -1) return errno;
  const int error = RetryOnEintr([&] { return ::write(fd, "", 0); }) < 0 ? errno : 0;
  return CloseKeeping(fd, error);
}
