#ifndef ZDV_PROCESS_CRASH_WRITE_CORE_DUMP_H_
#define ZDV_PROCESS_CRASH_WRITE_CORE_DUMP_H_

#include "process/crash/core_dump_settings.h"
#include "process/crash/core_dump_writer.h"
#include "process/crash/crash_snapshot.h"

// Writes the ELF core file of the target of snapshot into settings.directory as
// core.<identifier>.<pid>.<UTC time>, its threads' registers and extended state, the signal's
// details, the auxiliary vector, the mapped files and the memory the kernel's default filter
// keeps, streamed from the target's memory file to the core in chunks. Threads of the target
// that the snapshot left running are stopped for it and left stopped. A core larger than
// settings.maxBytes, or one that cannot be written whole, leaves no file; the outcome says why.
// REQUIRES: called on the thread that traces the target, with its crashed thread stopped.
CoreDumpOutcome WriteCoreDump(const CrashSnapshot& snapshot, const CoreDumpSettings& settings);

#endif  // ZDV_PROCESS_CRASH_WRITE_CORE_DUMP_H_
