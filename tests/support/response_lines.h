#ifndef ZDV_TESTS_SUPPORT_RESPONSE_LINES_H_
#define ZDV_TESTS_SUPPORT_RESPONSE_LINES_H_

#include <google/protobuf/repeated_field.h>

#include <string>

// The log lines a response carries (its logMessages field), as tests look at them.
using ResponseLines = google::protobuf::RepeatedPtrField<std::string>;

// Whether one of lines is wanted exactly.
inline bool HasLine(const ResponseLines& lines, const std::string& wanted) {
  for (const std::string& line : lines) {
    if (line == wanted) return true;
  }
  return false;
}

// The lines one per line, for a failure message.
inline std::string Joined(const ResponseLines& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

#endif  // ZDV_TESTS_SUPPORT_RESPONSE_LINES_H_
