#ifndef ZDV_DRIVER_DRIVER_STEP_H_
#define ZDV_DRIVER_DRIVER_STEP_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// One step of a reference-driver session, as given on the command line: a step name followed
// by KEY=VALUE words that belong to it, for example
//   status expect-status=CRASHED crashlog=crash.txt retry=5000
// Unset fields mean "no request field" or "no expectation".
struct DriverStep {
  enum class Kind { kHandshake, kStart, kStatus, kStop, kScreenshot, kSleep, kShutdown };
  // Which response kind the step expects.
  enum class ExpectedKind { kOk, kError, kAny };

  Kind kind = Kind::kHandshake;
  std::string name;  // as written, for messages
  ExpectedKind expectedKind = ExpectedKind::kOk;

  // start, status, stop
  std::optional<int> expectedStatus;  // a LauncherStatusResponse::StatusType value
  std::optional<int32_t> expectedExitCode;
  std::optional<bool> expectCrashlog;
  std::string crashlogFile;   // "-" writes the crash log to standard output
  std::string backtraceFile;  // the crash report's backtrace lines (launcher -backtrace) go here

  // status
  std::optional<int32_t> processId;
  int retryMs = 0;  // repeat the request until its expectations hold or this much time passed

  // screenshot
  std::vector<std::string> knownMD5s;
  bool knownSeen = false;  // also send every digest earlier screenshots of this run received
  // Unset: 0 whenever digests are sent, since the launcher counts them only with a limit.
  std::optional<int32_t> knownTimeoutMs;
  std::string pngFile;
  std::optional<bool> expectImage;
  std::optional<bool> expectBlank;

  // sleep; negative until ms= gives the length
  int32_t sleepMs = -1;
};

// Turns the step words of the command line into steps. On false *error says which word is
// wrong and why, and *steps is unspecified.
bool ParseDriverSteps(const std::vector<std::string>& words, std::vector<DriverStep>* steps,
                      std::string* error);

#endif  // ZDV_DRIVER_DRIVER_STEP_H_
