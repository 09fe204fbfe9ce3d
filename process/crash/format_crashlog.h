#ifndef ZDV_PROCESS_CRASH_FORMAT_CRASHLOG_H_
#define ZDV_PROCESS_CRASH_FORMAT_CRASHLOG_H_

#include <cstdint>

#include "process/crash/crash_snapshot.h"
#include "process/crash/crashlog_buffer.h"
#include "process/crash/memory_reader.h"

// Appends the crash log of snapshot to buffer, reading the target's memory through memory.
// Returns the buffer's length afterwards, or 0 (nothing appended) when there was no memory for
// the header text.
uint64_t FormatCrashlog(const CrashSnapshot& snapshot, MemoryReader* memory,
                        CrashlogBuffer* buffer);

#endif  // ZDV_PROCESS_CRASH_FORMAT_CRASHLOG_H_
