#ifndef ZDV_PROCESS_CRASH_WRITE_CRASHLOG_H_
#define ZDV_PROCESS_CRASH_WRITE_CRASHLOG_H_

#include <sys/types.h>

#include <cstdint>

#include "process/crash/crashlog_buffer.h"
#include "process/crash/memory_reader.h"

// Appends the crash log of the stopped target thread tid, which got signal, to buffer: its
// registers, stack, /proc/<tid>/maps and /proc/<tid>/exe are used, and its memory is read in
// pages from /proc/<tid>/mem (the snapshot read by ReadCrashSnapshot, the text by
// FormatCrashlog).
// REQUIRES: called on the thread that traces tid, with tid stopped. tid may be any thread of
// the target (the faulting one).
// Returns the buffer's length, or 0 when nothing was written.
uint64_t WriteCrashlog(pid_t tid, CrashlogBuffer* buffer, int signal);

// As WriteCrashlog, reading the target's memory through memory instead.
uint64_t WriteCrashlogUsing(pid_t tid, MemoryReader* memory, CrashlogBuffer* buffer, int signal);

#endif  // ZDV_PROCESS_CRASH_WRITE_CRASHLOG_H_
