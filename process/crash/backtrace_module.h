#ifndef ZDV_PROCESS_CRASH_BACKTRACE_MODULE_H_
#define ZDV_PROCESS_CRASH_BACKTRACE_MODULE_H_

#include <memory>
#include <string>

#include "process/crash/backtrace_settings.h"
#include "process/crash/backtrace_writer.h"

// The name of the module's one entry point, and its type: it makes the backtrace writer under
// settings, or returns null with *error saying why.
constexpr const char* kBacktraceModuleEntry = "zdv_make_backtrace_writer";
using BacktraceModuleEntry = BacktraceWriter* (*)(const BacktraceSettings* settings,
                                                  std::string* error);

// The module that holds the backtrace code and the unwinding library it links, installed at
// this path relative to the folder of the launcher's program (the same in the build tree).
constexpr const char* kBacktraceModulePath = "../lib/zoderuzedivev/zoderuzedivev-backtrace.so";

// Loads the module beside the running program and makes a backtrace writer under settings.
// Null, with *error saying why, when the module cannot be loaded.
std::unique_ptr<const BacktraceWriter> LoadBacktraceWriter(const BacktraceSettings& settings,
                                                           std::string* error);

#endif  // ZDV_PROCESS_CRASH_BACKTRACE_MODULE_H_
