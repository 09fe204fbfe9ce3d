/*
 * Words the start, the end or the failed start of the target for the service log. Each function
 * builds a readable sentence and, from the same values, a list of KEY=value fields, so the two
 * agree. No state is kept between calls.
 */
#include "process/target_events.h"

#include <string.h>
#include <sys/wait.h>

#include <cerrno>
#include <vector>

#include "log/logger.h"
#include "log/shared_helpers.h"
#include "process/crash/signal_description.h"

void TellTargetStarted(const std::string& path, pid_t pid) {
  const std::string number = IntToString(pid);
  Logger::instance().logToService(INFO, "Started the target " + path + " (pid " + number + ")",
                                  {"ZDV_EVENT=target-started", "ZDV_PID=" + number});
}

void TellTargetEnded(pid_t pid, int waitStatus, int crashSignal) {
  const std::string number = IntToString(pid);
  std::vector<std::string> fields = {"ZDV_EVENT=target-ended", "ZDV_PID=" + number};
  std::string how;
  // Checked before the wait status, because the monitor kills a crashed target with SIGKILL: after
  // a SIGSEGV the status alone would name SIGKILL.
  if (crashSignal != 0) {
    how = "crashed on " + SignalName(crashSignal);
    fields.push_back("ZDV_SIGNAL=" + SignalName(crashSignal));
  } else if (WIFSIGNALED(waitStatus)) {
    how = "was ended by " + SignalName(WTERMSIG(waitStatus));
    fields.push_back("ZDV_SIGNAL=" + SignalName(WTERMSIG(waitStatus)));
  } else {
    // Reached for any status that is not a death by signal, so the caller must pass the status of
    // an ended process, not of a stopped one.
    const std::string status = IntToString(WEXITSTATUS(waitStatus));
    how = "exited with status " + status;
    fields.push_back("ZDV_EXIT=" + status);
  }
  Logger::instance().logToService(INFO, "The target (pid " + number + ") " + how, fields);
}

void TellTargetNotStarted(const std::string& path, int error, bool tracing) {
  // strerrordesc_np gives null for a number it does not know, and the number itself is then shown.
  std::string cause =
      strerrordesc_np(error) != nullptr ? strerrordesc_np(error) : "error " + IntToString(error);
  if (tracing) cause = "it cannot be traced: " + cause;
  // A name without a slash is taken in the working folder, as execv takes it.
  if (error == ENOENT && path.find('/') == std::string::npos) {
    cause += "; no PATH search: give the full path";
  }
  Logger::instance().logToService(INFO, "Unable to start the target " + path + ": " + cause,
                                  {"ZDV_EVENT=target-not-started", "ZDV_CAUSE=" + cause});
}
