#ifndef ZDV_PROCESS_TARGET_EVENTS_H_
#define ZDV_PROCESS_TARGET_EVENTS_H_

#include <sys/types.h>

#include <string>

// The target's lifecycle entries for the service log alone (Logger::logToService), INFO, with
// the fields ZDV_EVENT and ZDV_PID, ZDV_EXIT, ZDV_SIGNAL or ZDV_CAUSE, so that a farm can tell
// from the machine's journal what became of each start. The driver's lines stay as they are.

// The target at path runs as pid.
void TellTargetStarted(const std::string& path, pid_t pid);

// The target pid ended with waitStatus; crashSignal, when not 0, is the crash signal the
// launcher ended it after.
void TellTargetEnded(pid_t pid, int waitStatus, int crashSignal);

// The target at path could not be started: error is the errno of the check or of the exec,
// and tracing is set when the target could not be traced.
void TellTargetNotStarted(const std::string& path, int error, bool tracing);

#endif  // ZDV_PROCESS_TARGET_EVENTS_H_
