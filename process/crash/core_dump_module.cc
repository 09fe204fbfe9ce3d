/*
 * Finds the core module's entry point and wraps the raw pointer it returns, so the caller owns the
 * writer; a failed lookup gives null.
 */
#include "process/crash/core_dump_module.h"

#include "log/program_module.h"

std::unique_ptr<const CoreDumpWriter> LoadCoreDumpWriter(const CoreDumpSettings& settings,
                                                         std::string* error) {
  auto entry = reinterpret_cast<CoreDumpModuleEntry>(
      LoadProgramModuleEntry(kCoreDumpModulePath, kCoreDumpModuleEntry, error));
  if (entry == nullptr) return nullptr;
  return std::unique_ptr<const CoreDumpWriter>(entry(&settings, error));
}
