#ifndef ZDV_TESTS_SUPPORT_LOGGED_LINES_H_
#define ZDV_TESTS_SUPPORT_LOGGED_LINES_H_

#include <cstddef>
#include <string>
#include <vector>

#include "log/logger.h"

// The lines waiting in logger's buffer, in order.
inline std::vector<std::string> LoggedLines(Logger& logger) {
  std::vector<std::string> lines;
  const size_t count = logger.messageCount();
  for (size_t i = 0; i < count; ++i) lines.push_back(logger.message(i));
  return lines;
}

// As LoggedLines, and empties the buffer, so that the next call sees only newer lines.
inline std::vector<std::string> TakeLoggedLines(Logger& logger) {
  std::vector<std::string> lines = LoggedLines(logger);
  logger.clearMessages();
  return lines;
}

// Waits until what logger gave its console is written, so that a captured standard output or
// error holds it; false when that took longer than 10 s.
inline bool FlushConsole(Logger& logger) { return logger.consoleWriter().flush(10000); }

#endif  // ZDV_TESTS_SUPPORT_LOGGED_LINES_H_
