#ifndef ZDV_TESTS_SUPPORT_STDERR_CAPTURE_H_
#define ZDV_TESTS_SUPPORT_STDERR_CAPTURE_H_

#include <string>

// Sends this process's standard error (which a child inherits) to the file path while it
// lives, then restores it.
class StderrCapture {
 public:
  explicit StderrCapture(const std::string& path);
  ~StderrCapture();
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

 private:
  int saved;
};

#endif  // ZDV_TESTS_SUPPORT_STDERR_CAPTURE_H_
