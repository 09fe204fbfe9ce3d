#ifndef ZDV_PROCESS_LAUNCHER_SETTINGS_H_
#define ZDV_PROCESS_LAUNCHER_SETTINGS_H_

#include <cstdint>
#include <string>
#include <vector>

// What UnixLauncher reads of the command line; the program fills it from its Config.
struct LauncherSettings {
  // -bin and every argument after it: the target and its arguments, in order.
  std::string binaryPath;
  std::vector<std::string> binaryArguments;
  // -display; exported as DISPLAY when not empty.
  std::string display;
  // -id, the handshake's identifier; when it is empty the identifier is the host name and port.
  std::string id;
  uint16_t port = 0;
  // -noquit: the target outlives the launcher.
  bool noquit = false;
};

#endif  // ZDV_PROCESS_LAUNCHER_SETTINGS_H_
