#ifndef ZDV_PROCESS_CRASH_CRASH_SNAPSHOT_H_
#define ZDV_PROCESS_CRASH_CRASH_SNAPSHOT_H_

#include <sys/user.h>

#include <string>

// What the crash log is written from, besides the target's memory: plain data, so the log can
// be formatted without a live process.
struct CrashSnapshot {
  user_regs_struct registers;      // as PTRACE_GETREGS fills it
  user_fpregs_struct fpRegisters;  // as PTRACE_GETFPREGS fills it (the FXSAVE layout)
  std::string executablePath;      // empty when unknown
  std::string maps;                // the text of the maps file, empty when unreadable
  int signal;
};

#endif  // ZDV_PROCESS_CRASH_CRASH_SNAPSHOT_H_
