#ifndef ZDV_PROCESS_CRASH_CORE_NOTES_H_
#define ZDV_PROCESS_CRASH_CORE_NOTES_H_

#include <signal.h>
#include <sys/types.h>
#include <sys/user.h>

#include <cstdint>
#include <string>
#include <vector>

#include "process/crash/maps_parser.h"

// The note segment of a core file, built from plain data in the order the kernel writes it, so
// that debuggers find the first thread's notes, then the process's, then each further thread's.

// One thread's registers as the note segment holds them.
struct CoreThreadState {
  pid_t tid = 0;
  user_regs_struct registers;
  user_fpregs_struct fpRegisters;
  std::string extendedState;  // the XSAVE area (PTRACE_GETREGSET NT_X86_XSTATE); empty if unread
};

// The process as the note segment describes it.
struct CoreProcessState {
  pid_t pid = 0;
  pid_t parent = 0;
  pid_t group = 0;
  pid_t session = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  int signal = 0;
  siginfo_t signalInfo;
  std::string name;       // the main thread's comm
  std::string arguments;  // the command line, its words separated by spaces
  std::string auxv;       // the auxiliary vector's bytes
};

// The notes of a core of process with threads (the one that got the signal first; REQUIRES:
// not empty) and the file mappings of mappings.
std::string BuildCoreNotes(const CoreProcessState& process,
                           const std::vector<CoreThreadState>& threads,
                           const std::vector<Mapping>& mappings);

#endif  // ZDV_PROCESS_CRASH_CORE_NOTES_H_
