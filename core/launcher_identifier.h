#ifndef ZDV_CORE_LAUNCHER_IDENTIFIER_H_
#define ZDV_CORE_LAUNCHER_IDENTIFIER_H_

#include <sys/utsname.h>

#include <cstdint>
#include <string>

#include "log/shared_helpers.h"

// The identifier this launcher goes by: -id when given, else the machine's node name, a colon
// and the driver's port.
inline std::string LauncherIdentifier(const std::string& id, uint16_t port) {
  if (!id.empty()) return id;
  struct utsname system;
  if (uname(&system) != 0) system = utsname();
  return std::string(system.nodename) + ":" + IntToString(port);
}

#endif  // ZDV_CORE_LAUNCHER_IDENTIFIER_H_
