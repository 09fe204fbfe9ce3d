#ifndef ZDV_CORE_RUNNER_SETTINGS_H_
#define ZDV_CORE_RUNNER_SETTINGS_H_

#include <cstdint>
#include <string>

// What the runner loop needs of the command line, made from the Config by the program's
// wiring. The defaults are the command line's.
struct RunnerSettings {
  std::string host;  // the driver's
  uint16_t port = 0;
  // The wait before every connection attempt, the first one included.
  int64_t retryIntervalMs = 1000;
  // From the start of the run; 0 or less tries for ever.
  int64_t connectTimeoutMs = 5000;
  // A driver that is gone is noticed within this, and a peer that sends no first request
  // within it is left; 0 or less waits for ever.
  int64_t peerTimeoutMs = 60000;
  // A failed receive ends the run, not only the connection.
  bool exitOnConnectionLoss = true;
  // The target is left running when a connection ends.
  bool noquit = false;
};

#endif  // ZDV_CORE_RUNNER_SETTINGS_H_
