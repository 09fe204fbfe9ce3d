/*
 * Loads the TLS module, then has its entry point make the connector, which the caller owns.
 */
#include "link/tls_module.h"

#include "log/program_module.h"

std::unique_ptr<TlsConnector> LoadTlsConnector(const TlsFiles& files, std::string* error) {
  auto entry = reinterpret_cast<TlsModuleEntry>(
      LoadProgramModuleEntry(kTlsModulePath, kTlsModuleEntry, error));
  if (entry == nullptr) return nullptr;
  return std::unique_ptr<TlsConnector>(entry(&files, error));
}
