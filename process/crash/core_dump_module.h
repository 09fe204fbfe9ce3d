#ifndef ZDV_PROCESS_CRASH_CORE_DUMP_MODULE_H_
#define ZDV_PROCESS_CRASH_CORE_DUMP_MODULE_H_

#include <memory>
#include <string>

#include "process/crash/core_dump_settings.h"
#include "process/crash/core_dump_writer.h"

// The name of the module's one entry point, and its type: it makes the core writer under
// settings, or returns null with *error saying why.
constexpr const char* kCoreDumpModuleEntry = "zdv_make_core_dump_writer";
using CoreDumpModuleEntry = CoreDumpWriter* (*)(const CoreDumpSettings* settings,
                                                std::string* error);

// The module that holds the core writer and the ELF library it links, at this path relative
// to the folder of the launcher's program (the same in the build tree).
constexpr const char* kCoreDumpModulePath = "../lib/zoderuzedivev/zoderuzedivev-coredump.so";

// Loads the module beside the running program and makes a core writer under settings. Null,
// with *error saying why, when the module cannot be loaded.
std::unique_ptr<const CoreDumpWriter> LoadCoreDumpWriter(const CoreDumpSettings& settings,
                                                         std::string* error);

#endif  // ZDV_PROCESS_CRASH_CORE_DUMP_MODULE_H_
