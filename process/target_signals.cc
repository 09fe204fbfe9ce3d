#include "process/target_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "log/retry_on_eintr.h"
#include "process/trace_stop.h"

namespace {

// After the closing parenthesis of the command name (which may hold any character), fields
// count from 3, the state; the ignored and caught masks are fields 33 and 34.
constexpr int kFirstFieldAfterName = 3;
constexpr int kIgnoredField = 33;
constexpr int kCaughtField = 34;

// Room for every field up to the masks, whatever the numbers before them.
constexpr size_t kStatBytes = 1024;

}  // namespace

bool ParseStatSignalMasks(const char* text, size_t length, uint64_t* ignored, uint64_t* caught) {
  // The name may hold ") " itself: the fields begin after its last ')'.
  const char* nameEnd = static_cast<const char*>(memrchr(text, ')', length));
  if (nameEnd == nullptr) return false;
  const char* end = text + length;
  const char* field = nameEnd + 1;
  for (int number = kFirstFieldAfterName; number <= kCaughtField; ++number) {
    if (field == end || *field != ' ') return false;
    ++field;
    uint64_t value = 0;
    const char* digits = field;
    while (field != end && *field != ' ' && *field != '\n') {
      const bool digit = *field >= '0' && *field <= '9';
      if (number >= kIgnoredField) {
        const uint64_t digitValue = static_cast<uint64_t>(*field - '0');
        if (!digit || value > (UINT64_MAX - digitValue) / 10) return false;
        value = value * 10 + digitValue;
      }
      ++field;
    }
    // A field cut off by the end of the text may have lost digits.
    if (field == digits || field == end) return false;
    if (number == kIgnoredField) *ignored = value;
    if (number == kCaughtField) *caught = value;
  }
  return true;
}

TargetSignals::TargetSignals(pid_t pid) : statFd(-1) {
  char path[64];
  snprintf(path, sizeof(path), "/proc/%d/task/%d/stat", static_cast<int>(pid),
           static_cast<int>(pid));
  statFd = RetryOnEintr([&] { return open(path, O_RDONLY | O_CLOEXEC); });
}

TargetSignals::~TargetSignals() {
  if (statFd >= 0) close(statFd);
}

bool TargetSignals::read(pid_t tid, int signal, const siginfo_t* info, SignalDelivery* delivery) {
  if (info == nullptr || statFd < 0 || signal < 1 || signal > 64) return false;
  char text[kStatBytes];
  const ssize_t got = RetryOnEintr([&] { return pread(statFd, text, sizeof(text), 0); });
  uint64_t ignored = 0;
  uint64_t caught = 0;
  if (got <= 0 || !ParseStatSignalMasks(text, static_cast<size_t>(got), &ignored, &caught)) {
    return false;
  }
  uint64_t blocked = 0;
  if (ptrace(PTRACE_GETSIGMASK, tid, reinterpret_cast<void*>(sizeof(blocked)), &blocked) == -1) {
    return false;
  }
  const uint64_t bit = uint64_t{1} << (signal - 1);
  delivery->caught = (caught & bit) != 0;
  delivery->ignored = (ignored & bit) != 0;
  delivery->blocked = (blocked & bit) != 0;
  delivery->synchronous = IsRaisedByKernel(*info);
  return true;
}
