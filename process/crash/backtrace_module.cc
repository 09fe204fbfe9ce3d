/*
 * Looks up the backtrace module's entry point by name, calls it with the settings and gives the
 * caller sole ownership of the writer it returns.
 */
#include "process/crash/backtrace_module.h"

#include "log/program_module.h"

std::unique_ptr<const BacktraceWriter> LoadBacktraceWriter(const BacktraceSettings& settings,
                                                           std::string* error) {
  auto entry = reinterpret_cast<BacktraceModuleEntry>(
      LoadProgramModuleEntry(kBacktraceModulePath, kBacktraceModuleEntry, error));
  if (entry == nullptr) return nullptr;
  return std::unique_ptr<const BacktraceWriter>(entry(&settings, error));
}
