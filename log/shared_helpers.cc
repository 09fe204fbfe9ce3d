/*
 * Small stateless wrappers over the standard library and system calls for number text, sleeping,
 * wall-clock time and the CPU count.
 */
#include "log/shared_helpers.h"

#include <sched.h>
#include <sys/time.h>
#include <unistd.h>

#include <sstream>

std::string IntToString(int32_t value) {
  std::ostringstream text;
  text << value;
  return text.str();
}

void SleepMs(int32_t ms) {
  if (ms <= 0) return;
  // usleep takes at most a million microseconds on some systems; split long sleeps.
  int64_t remainingUs = static_cast<int64_t>(ms) * 1000;
  while (remainingUs > 0) {
    // 1200 ms, for instance, is slept as 500000, 500000 and 200000 microseconds.
    const int64_t chunk = remainingUs > 500000 ? 500000 : remainingUs;
    usleep(static_cast<useconds_t>(chunk));
    remainingUs -= chunk;
  }
}

int64_t NowMs() {
  struct timeval now;
  gettimeofday(&now, nullptr);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_usec / 1000;
}

int UsableCores() {
  cpu_set_t usable;
  CPU_ZERO(&usable);
  // Pid 0 means the calling thread. If the mask cannot be read, the number of online CPUs stands
  // in, or 1 if that fails too.
  if (sched_getaffinity(0, sizeof(usable), &usable) == 0) return CPU_COUNT(&usable);
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<int>(online) : 1;
}
