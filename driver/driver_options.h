#ifndef ZDV_DRIVER_DRIVER_OPTIONS_H_
#define ZDV_DRIVER_DRIVER_OPTIONS_H_

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "driver/driver_step.h"
#include "link/tls_context.h"

// The reference driver's command line:
//   zoderuzedivev-driver [OPTIONS] STEP [KEY=VALUE...]... [-- TARGET [ARGS...]]
// Options come first (GNU long and short forms); the first other word starts the steps, and
// everything after "--" is the target command handed to a launcher that the driver starts.
class DriverOptions {
 public:
  enum class Result { kRun, kHelp, kVersion, kError };

  // Exit statuses of the tool.
  static constexpr int kExitOk = 0;            // every step got the answer it expected
  static constexpr int kExitStepFailed = 1;    // some step did not, or the launcher ended badly
  static constexpr int kExitUsage = 2;         // bad command line
  static constexpr int kExitNoConnection = 3;  // no listening socket, or no launcher connected

  // Fills the fields from argv. On kError, *error says what is wrong.
  Result parse(int argc, char** argv, std::string* error);
  static void printUsage(std::ostream& out, const std::string& programName);

  uint16_t port = 0;
  std::string launcherPath;  // empty: the launcher is started by someone else
  std::vector<std::string> launcherOptions;
  std::vector<std::string> targetCommand;
  int acceptTimeoutMs = 10000;
  int responseTimeoutMs = 10000;
  int exitTimeoutMs = 10000;
  bool quiet = false;  // leave out the launcher's log lines
  TlsFiles tls;        // with a certificate, launchers connect over TLS
  std::vector<DriverStep> steps;
};

#endif  // ZDV_DRIVER_DRIVER_OPTIONS_H_
