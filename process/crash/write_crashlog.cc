/*
 * Takes a snapshot without a backtrace and formats it into the caller's buffer, using a memory
 * reader passed in or made for tid.
 */
#include "process/crash/write_crashlog.h"

#include "process/crash/crash_snapshot.h"
#include "process/crash/format_crashlog.h"
#include "process/crash/proc_mem_reader.h"
#include "process/crash/read_crash_snapshot.h"

uint64_t WriteCrashlogUsing(pid_t tid, MemoryReader* memory, CrashlogBuffer* buffer, int signal) {
  const CrashSnapshot snapshot =
      ReadCrashSnapshot(tid, tid, signal, nullptr, /*withBacktrace=*/false, 1);
  return FormatCrashlog(snapshot, memory, buffer);
}

uint64_t WriteCrashlog(pid_t tid, CrashlogBuffer* buffer, int signal) {
  // Lives until the call below, which borrows it, returns.
  ProcMemReader memory(tid);
  return WriteCrashlogUsing(tid, &memory, buffer, signal);
}
