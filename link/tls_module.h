#ifndef ZDV_LINK_TLS_MODULE_H_
#define ZDV_LINK_TLS_MODULE_H_

#include <memory>
#include <string>

#include "link/tls_connector.h"
#include "link/tls_files.h"

// The name of the module's one entry point, and its type: it makes the connector under files,
// or returns null with *error saying why.
constexpr const char* kTlsModuleEntry = "zdv_make_tls_connector";
using TlsModuleEntry = TlsConnector* (*)(const TlsFiles* files, std::string* error);

// The module that holds the launcher's TLS code and the TLS library it links, installed at
// this path relative to the folder of the launcher's program (the same in the build tree).
constexpr const char* kTlsModulePath = "../lib/zoderuzedivev/zoderuzedivev-tls.so";

// Loads the module beside the running program and makes the launcher's connector under files;
// the module stays loaded for the rest of the process, since the connector's code lives in
// it. Null, with *error saying why, when the module cannot be loaded or a file cannot be used.
std::unique_ptr<TlsConnector> LoadTlsConnector(const TlsFiles& files, std::string* error);

#endif  // ZDV_LINK_TLS_MODULE_H_
