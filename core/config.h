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

  // Fills this Config from argv[1..argc-1], keeping the arguments it does not know in
  // unrecognised. On false the program should end: with status 0 when showVersion is set (the
  // version is on standard output), else with status 1 (-help, or a value an option refuses:
  // the reason and the usage text are on standard error, through the Logger's console writer).
  bool parse(int argc, const char* const* argv);

  // For the Logger the program has set up from this Config: warns of the unrecognised
  // arguments, then checks that -bin, -host and -port were given (on false the program should
  // end with status 1: the reason and the usage text are on standard error) and logs the
  // configuration.
  bool checkAndReport() const;

  // Writes the usage text to standard error, through the Logger's console writer.
  static void printUsage(const std::string& programName);

  // The program's name and version, "zoderuzedivev 1.0.0".
  static std::string nameAndVersion();

  std::string programName = "zoderuzedivev";  // argv[0], as the usage text names it
  std::vector<std::string> unrecognised;      // in the command line's order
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
  // -peertimeout: a driver that is gone is noticed within this; 0 or less waits for ever.
  // A minute: a gone driver is noticed well within two minutes, rounding of the probe times
  // included, while a path or a driver host that stalls for tens of seconds (congestion, a
  // paused virtual machine) is not taken for gone.
  int64_t peerTimeoutMs = 60000;
  bool journal = false;      // -journal: the Logger also sends every entry to the journal
  bool showVersion = false;  // -version: print the version and end
  bool backtrace = false;    // -backtrace: crash reports carry backtraces of every thread
  bool tls = false;          // -tls, or any of the three below: the driver link runs over TLS
  std::string tlsCa;         // -tlsca: what the driver's certificate must chain to
  std::string tlsCert;       // -tlscert: the certificate the launcher presents to the driver
  std::string tlsKey;        // -tlskey: its private key
  // -coredump: the core files of crashed and frozen targets go into this folder; none when
  // empty.
  std::string coreDumpDirectory;
  // -coredumpmax: a larger core is not written. A gigabyte holds the heap of most test
  // targets while a runaway one cannot fill a test machine's disk.
  int64_t coreDumpMaxMiB = 1024;
};

#endif  // ZDV_CORE_CONFIG_H_
