/*
 * Swaps descriptor 2 for a file and back, flushing stdio before each swap so that buffered text
 * reaches the destination it was written for.
 */
#include "tests/support/stderr_capture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

StderrCapture::StderrCapture(const std::string& path)
    : saved(fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0)) {
  fflush(stderr);
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  dup2(fd, STDERR_FILENO);
  close(fd);
}

StderrCapture::~StderrCapture() {
  fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
}
