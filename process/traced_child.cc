#include "process/traced_child.h"

#include <string.h>
#include <sys/ptrace.h>
#include <unistd.h>

#include <cerrno>

#include "process/broken_pipe_signal.h"
#include "process/inherited_descriptors.h"
#include "process/stop_signals.h"

namespace {

// A fixed-size text that fills without allocating; what does not fit is cut off.
class ChildMessage {
 public:
  void add(const char* text) {
    while (*text != '\0' && length < sizeof(bytes)) bytes[length++] = *text++;
  }

  void addNumber(int value) {
    char digits[12];
    int count = 0;
    unsigned magnitude = value < 0 ? 0u - static_cast<unsigned>(value) : value;
    do {
      digits[count++] = static_cast<char>('0' + magnitude % 10);
      magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) add("-");
    while (count > 0 && length < sizeof(bytes)) bytes[length++] = digits[--count];
  }

  // strerror's text in the C locale, without strerror's locale machinery.
  void addError(int error) {
    const char* description = strerrordesc_np(error);
    if (description != nullptr) {
      add(description);
    } else {
      add("Unknown error ");
      addNumber(error);
    }
  }

  void writeToStderr() const {
    size_t done = 0;
    while (done < length) {
      const ssize_t written = write(STDERR_FILENO, bytes + done, length - done);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) return;
      done += static_cast<size_t>(written);
    }
  }

 private:
  char bytes[512];
  size_t length = 0;
};

// One write: a pipe takes the few bytes whole. Nothing to do when it fails.
void ReportFailure(int failures, int error, bool tracing) {
  if (failures == -1) return;
  const TracedChildFailure failure = {error, tracing};
  while (write(failures, &failure, sizeof(failure)) < 0 && errno == EINTR) {
  }
}

}  // namespace

void ExecTracedChild(const char* path, char* const* argv, int failures) {
  ChildMessage message;
  RestoreBrokenPipeSignal();
  RestoreSignalMask();
  // A session, and so a process group, of its own: what the target signals to its group
  // (kill(0, ...), a shell's trap 'kill 0' EXIT) stays among its own processes. A group alone
  // within the launcher's session would make it a background job of the launcher's terminal,
  // if it has one: reading or setting up that terminal on the descriptors it inherits would stop
  // it with SIGTTIN or SIGTTOU, which a tracer cannot hold, so it would retry at full speed for
  // ever. Outside the terminal's session those descriptors work as they do for the launcher.
  // A new child leads no group, so this cannot fail.
  setsid();
  if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) == -1) {
    const int error = errno;
    message.add("Unable to trace binary: ");
    message.addError(error);
    message.add("\n");
    message.writeToStderr();
    ReportFailure(failures, error, true);
    _exit(42);
  }
  // Whatever else this process holds, or was handed by its own parent, is not the target's.
  // A descriptor left open after all still lets the target start.
  CloseInheritedDescriptors();
  execv(path, argv);
  const int error = errno;
  message.add("Error starting Quarn: ");
  message.addError(error);
  message.add(" (");
  message.addNumber(error);
  message.add(")!\n");
  message.writeToStderr();
  ReportFailure(failures, error, false);
  _exit(42);
}
