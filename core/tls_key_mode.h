#ifndef ZDV_CORE_TLS_KEY_MODE_H_
#define ZDV_CORE_TLS_KEY_MODE_H_

#include <string>

// The warning for a private key file that others may read, or its group when it is the
// launcher's own file: the key is what proves the launcher to the driver. Empty otherwise, and
// when the file cannot be looked at (loading it then reports why).
std::string TlsKeyModeWarning(const std::string& path);

#endif  // ZDV_CORE_TLS_KEY_MODE_H_
