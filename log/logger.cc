#include "log/logger.h"

#include <cstdio>
#include <iostream>
#include <utility>

#include "log/shared_helpers.h"

namespace {

Logger* current = nullptr;

const char kEsc = 27;

}  // namespace

Logger::Logger(int32_t level, bool console) : level(level), console(console) { current = this; }

Logger::~Logger() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    messages.clear();
  }
  if (current == this) current = nullptr;
}

Logger& Logger::instance() {
  if (current == nullptr) new Logger(INFO, true);  // lives until the process ends
  return *current;
}

void Logger::setLevel(int32_t newLevel) {
  std::lock_guard<std::mutex> lock(mutex);
  level = newLevel;
}

void Logger::setConsole(bool on) {
  std::lock_guard<std::mutex> lock(mutex);
  console = on;
}

void Logger::setLogFile(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex);
  logFile = path;
}

void Logger::setOutput(std::unique_ptr<LogOutput> newOutput) {
  std::lock_guard<std::mutex> lock(mutex);
  output = std::move(newOutput);
}

const char* Logger::tag(int32_t level) {
  switch (level) {
    case FINEST:
      return "[FINEST]  ";
    case FINE:
      return "[FINE]    ";
    case INFO:
      return "[INFO]    ";
    case WARNING:
      return "[WARNING] ";
    case SEVERE:
      return "[SEVERE]  ";
    default:
      return "[UNKNOWN] ";
  }
}

void Logger::log(int32_t entryLevel, const std::string& message) {
  const std::string line = std::string(tag(entryLevel)) + message;
  std::lock_guard<std::mutex> lock(mutex);
  if (entryLevel < level) return;

  if (!messages.empty() && messages.back() == line) {
    ++repeatCount;
  } else {
    flushRepeats();
    messages.push_back(line);
  }

  if (!logFile.empty()) {
    // Opened afresh per entry so that a rotated or deleted file is picked up again.
    if (FILE* file = std::fopen(logFile.c_str(), "ae")) {
      std::fwrite(line.data(), 1, line.size(), file);
      std::fputc('\n', file);
      std::fclose(file);
    }
  }

  if (output) output->write(entryLevel, line);

  if (console) {
    const bool toError = entryLevel >= WARNING;
    std::ostream& stream = toError ? std::cerr : std::cout;
    if (entryLevel == INFO) {
      stream << kEsc << "[22;32m";
    } else if (toError) {
      stream << kEsc << "[22;31m";
    }
    stream << line << kEsc << "[22;37m" << '\n';
    stream.flush();
  }
}

size_t Logger::messageCount() {
  std::lock_guard<std::mutex> lock(mutex);
  flushRepeats();
  return messages.size();
}

std::string Logger::message(size_t index) {
  std::lock_guard<std::mutex> lock(mutex);
  return index < messages.size() ? messages[index] : std::string();
}

void Logger::clearMessages() {
  std::lock_guard<std::mutex> lock(mutex);
  messages.clear();
  repeatCount = 0;
}

void Logger::flushRepeats() {
  if (repeatCount == 0) return;
  // The count is shown as IntToString shows it; a 32-bit count is plenty for one response.
  std::string note =
      "Last message repeated " + IntToString(static_cast<int32_t>(repeatCount)) + " time";
  if (repeatCount > 1) note += "s";
  messages.push_back(note);
  repeatCount = 0;
}
