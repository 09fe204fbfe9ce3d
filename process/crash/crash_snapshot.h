#ifndef ZDV_PROCESS_CRASH_CRASH_SNAPSHOT_H_
#define ZDV_PROCESS_CRASH_CRASH_SNAPSHOT_H_

#include <signal.h>
#include <sys/types.h>
#include <sys/user.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One thread of a crashed target, as it sat stopped.
struct ThreadSnapshot {
  pid_t tid = 0;
  std::string name;  // from /proc/<pid>/task/<tid>/comm; empty when not read
  // False: it could not be stopped, so its registers are unknown and its stack is not walked.
  bool stopped = false;
  // As PTRACE_GETREGS and PTRACE_GETFPREGS (the FXSAVE layout) fill them; zeros where a
  // request failed.
  user_regs_struct registers;
  user_fpregs_struct fpRegisters;
};

// What the crash report is written from, besides the target's memory: read from the stopped
// target once, then plain data, so that the crash log and the backtrace are formatted, and
// tested, without a live process.
struct CrashSnapshot {
  pid_t pid = 0;
  int signal = 0;
  // The signal's details (PTRACE_GETSIGINFO's); hasSignalInfo is false where they could not be
  // read.
  bool hasSignalInfo = false;
  siginfo_t signalInfo;
  std::string executablePath;  // empty when unknown
  std::string maps;            // the text of the maps file, empty when unreadable
  int mapsError = 0;           // the errno of opening the maps file, 0 when it opened
  // Where the kernel's vdso image starts (AT_SYSINFO_EHDR of the auxiliary vector), 0 when it
  // has none; auxvError is the errno of reading the vector, 0 when it was read. Read for the
  // backtrace only.
  uint64_t vdsoAddress = 0;
  int auxvError = 0;
  // The thread that got the signal first, then the others read with it in the order of their
  // ids. REQUIRES: not empty.
  std::vector<ThreadSnapshot> threads;
  size_t threadsNotRead = 0;  // beyond the thread limit of the read

  const ThreadSnapshot& crashed() const { return threads.front(); }
};

#endif  // ZDV_PROCESS_CRASH_CRASH_SNAPSHOT_H_
