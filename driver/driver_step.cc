#include "driver/driver_step.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "generated/launcher.pb.h"

namespace {

using Kind = DriverStep::Kind;

struct StepName {
  const char* name;
  Kind kind;
};

// A new step name needs an entry here, and its own parameters a branch in ApplyParameter.
constexpr StepName kStepNames[] = {
    {"handshake", Kind::kHandshake}, {"start", Kind::kStart},           {"status", Kind::kStatus},
    {"stop", Kind::kStop},           {"screenshot", Kind::kScreenshot}, {"sleep", Kind::kSleep},
    {"shutdown", Kind::kShutdown},
};

bool StepKindFromName(const std::string& word, Kind* kind) {
  for (const StepName& entry : kStepNames) {
    if (word == entry.name) {
      *kind = entry.kind;
      return true;
    }
  }
  return false;
}

// Empty text is refused up front, because strtol would stop at its end and it would pass as 0. The
// range check matters where long is wider than 32 bits: 2147483648 then parses without an error
// but does not fit the result.
bool ParseInt32(const std::string& text, int32_t* value) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  long parsed = std::strtol(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || parsed < INT32_MIN || parsed > INT32_MAX) return false;
  *value = static_cast<int32_t>(parsed);
  return true;
}

// A negative number is already stored in *value when this returns false; "ms=-5" leaves -5 in the
// step, and the whole parse then fails.
bool ParseNonNegative(const std::string& text, int32_t* value) {
  return ParseInt32(text, value) && *value >= 0;
}

// The optional stays unset when the parameter is not given, which keeps "no expectation" apart
// from an expected no.
bool ParseYesNo(const std::string& text, std::optional<bool>* value) {
  if (text == "yes") {
    *value = true;
  } else if (text == "no") {
    *value = false;
  } else {
    return false;
  }
  return true;
}

bool IsStatusStep(Kind kind) {
  return kind == Kind::kStart || kind == Kind::kStatus || kind == Kind::kStop;
}

// A step without a response has nothing to compare, so "expect" on sleep or shutdown falls through
// to the refusal at the end of ApplyParameter.
bool HasResponse(Kind kind) { return kind != Kind::kSleep && kind != Kind::kShutdown; }

// Applies one KEY=VALUE word to step. Returns an empty string when it fits, else the reason.
std::string ApplyParameter(const std::string& key, const std::string& value, DriverStep* step) {
  const Kind kind = step->kind;
  if (key == "expect" && HasResponse(kind)) {
    if (value == "ok") {
      step->expectedKind = DriverStep::ExpectedKind::kOk;
    } else if (value == "error") {
      step->expectedKind = DriverStep::ExpectedKind::kError;
    } else if (value == "any") {
      step->expectedKind = DriverStep::ExpectedKind::kAny;
    } else {
      return "must be ok, error or any";
    }
    return "";
  }
  // Keys shared by start, status and stop. A key that matches nothing here falls through to the
  // checks for single kinds.
  if (IsStatusStep(kind)) {
    if (key == "expect-status") {
      LauncherStatusResponse::StatusType status;
      // Matches the names of the generated enum exactly, so "crashed" in lower case is refused.
      if (!LauncherStatusResponse::StatusType_Parse(value, &status)) {
        return "must be RUNNING, STOPPED, CRASHED or FROZEN";
      }
      step->expectedStatus = status;
      return "";
    }
    if (key == "expect-exitcode") {
      int32_t code = 0;
      if (!ParseInt32(value, &code)) return "must be a number";
      step->expectedExitCode = code;
      return "";
    }
    if (key == "expect-crashlog") {
      return ParseYesNo(value, &step->expectCrashlog) ? "" : "must be yes or no";
    }
    if (key == "crashlog") {
      if (value.empty()) return "needs a file name, or - for standard output";
      step->crashlogFile = value;
      return "";
    }
    if (key == "backtrace") {
      if (value.empty()) return "needs a file name";
      step->backtraceFile = value;
      return "";
    }
  }
  if (kind == Kind::kStatus) {
    if (key == "pid") {
      int32_t pid = 0;
      if (!ParseInt32(value, &pid)) return "must be a number";
      step->processId = pid;
      return "";
    }
    if (key == "retry") {
      return ParseNonNegative(value, &step->retryMs) ? "" : "must be milliseconds (0 or more)";
    }
  }
  if (kind == Kind::kScreenshot) {
    if (key == "known") {
      // "seen" is a reserved word here; any other text that is not empty is kept as a digest
      // without a check of its form.
      if (value == "seen") {
        step->knownSeen = true;
      } else if (!value.empty()) {
        step->knownMD5s.push_back(value);
      } else {
        return "needs a digest, or seen";
      }
      return "";
    }
    if (key == "known-timeout") {
      int32_t ms = 0;
      // Negative values pass here, unlike for retry and ms.
      if (!ParseInt32(value, &ms)) return "must be milliseconds";
      step->knownTimeoutMs = ms;
      return "";
    }
    if (key == "png") {
      if (value.empty()) return "needs a file name";
      step->pngFile = value;
      return "";
    }
    if (key == "expect-image") {
      return ParseYesNo(value, &step->expectImage) ? "" : "must be yes or no";
    }
    if (key == "expect-blank") {
      return ParseYesNo(value, &step->expectBlank) ? "" : "must be yes or no";
    }
  }
  if (kind == Kind::kSleep && key == "ms") {
    return ParseNonNegative(value, &step->sleepMs) ? "" : "must be milliseconds (0 or more)";
  }
  // Reached by unknown keys and by keys that belong to another kind of step, such as pid after
  // start.
  return "is not a parameter of " + step->name;
}

}  // namespace

bool ParseDriverSteps(const std::vector<std::string>& words, std::vector<DriverStep>* steps,
                      std::string* error) {
  steps->clear();
  for (const std::string& word : words) {
    const size_t equals = word.find('=');
    if (equals == std::string::npos) {
      DriverStep step;
      if (!StepKindFromName(word, &step.kind)) {
        *error = "unknown step '" + word + "'";
        return false;
      }
      step.name = word;
      steps->push_back(step);
      continue;
    }
    if (steps->empty()) {
      *error = "'" + word + "' comes before any step";
      return false;
    }
    const std::string key = word.substr(0, equals);
    std::string reason = ApplyParameter(key, word.substr(equals + 1), &steps->back());
    if (!reason.empty()) {
      error->assign("'").append(word).append("': ").append(key).append(" ").append(reason);
      return false;
    }
  }
  for (const DriverStep& step : *steps) {
    if (step.kind == Kind::kSleep && step.sleepMs < 0) {
      *error = "sleep needs ms=MILLISECONDS";
      return false;
    }
  }
  return true;
}
