#ifndef ZDV_CORE_CONFIG_H_
#define ZDV_CORE_CONFIG_H_

#include <cstdint>
#include <string>
#include <vector>

#include "log/logger.h"

// The parsed command line. Filled once by parse() and read-only afterwards; it outlives every
// object that points into its strings.
class Config {
 public:
  Config() = default;
  virtual ~Config() = default;

  // Fills this Config from argv[1..argc-1], configures the Logger, reports unrecognised
  // arguments, validates and logs the configuration. On false the reason and the usage text
  // have been written to standard error and the program should exit with status 1.
  bool parse(int argc, const char* const* argv);

  // Writes the usage text to standard error.
  static void printUsage(const std::string& programName);

  std::string host;
  uint16_t port = 0;
  std::string binaryPath;
  std::vector<std::string> binaryArguments;
  std::string id;
  std::string display;
  std::string logFile;
  std::string profile;
  std::string backend;
  bool console = false;
  bool noquit = false;
  int32_t verbosity = INFO;
  int64_t retryIntervalMs = 1000;
  bool exitOnConnectionLoss = true;
  int64_t connectTimeoutMs = 5000;
};

#endif  // ZDV_CORE_CONFIG_H_
