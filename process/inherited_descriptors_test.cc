#include "process/inherited_descriptors.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// In a child of this test: descriptors opened without close-on-exec (one of them far above
// the others), then the call. The child's exit status tells what it found: 0 when every
// descriptor above 2 is close-on-exec and 0 to 2 are not.
int ChildStatusAfter(bool (*mark)()) {
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    const int low = open("/dev/null", O_RDONLY);
    const int high = dup2(low, 900);
    for (int descriptor = 0; descriptor <= 2; ++descriptor) fcntl(descriptor, F_SETFD, 0);
    if (low < 3 || high != 900 || !mark()) _exit(2);
    for (int descriptor = 0; descriptor <= high; ++descriptor) {
      const int flags = fcntl(descriptor, F_GETFD);
      if (flags < 0) continue;
      if (((flags & FD_CLOEXEC) != 0) != (descriptor > 2)) _exit(3);
    }
    _exit(0);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(InheritedDescriptorsTest, EveryDescriptorAboveStandardErrorIsClosedOnExec) {
  const struct {
    const char* name;
    bool (*mark)();
  } cases[] = {
      {"close_range", &CloseInheritedDescriptors},
      {"listed in /proc/self/fd", &CloseListedDescriptors},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ChildStatusAfter(c.mark), 0);
  }
}

}  // namespace
