/*
 * Filters entries by level and passes them to the line buffer, the further output, the console and
 * the log file, in that order. The tagged line is built before the mutex is taken; the threshold
 * check and all the outputs run under it, so entries from several threads keep one order
 * everywhere. The file comes last, and a failure there goes back through emit as a WARNING entry,
 * which therefore follows the entry that met it.
 */
#include "log/logger.h"

#include <cstring>
#include <utility>

#include "log/log_file.h"
#include "log/shared_helpers.h"

namespace {

Logger* current = nullptr;

const char kEsc = 27;

}  // namespace

Logger::Logger(int32_t level, bool console) : level(level), console(console) { current = this; }

Logger::~Logger() {
  {
    MutexLock lock(&mutex);
    messages.clear();
  }
  // A newer Logger may have taken over since; it stays current when an older one goes.
  if (current == this) current = nullptr;
}

Logger& Logger::instance() {
  // The constructor stores the new object in current, so the result of new needs no keeping.
  if (current == nullptr) new Logger(INFO, true);  // lives until the process ends
  return *current;
}

void Logger::setLevel(int32_t newLevel) {
  MutexLock lock(&mutex);
  level = newLevel;
}

void Logger::setConsole(bool on) {
  MutexLock lock(&mutex);
  console = on;
}

void Logger::setConsoleColour(bool colour) {
  MutexLock lock(&mutex);
  consoleColour = colour;
}

void Logger::setLogFile(const std::string& path) {
  MutexLock lock(&mutex);
  logFile = path;
  // A failure of the former file must not silence the first one of the new path.
  fileFailing = false;
  if (!logFile.empty()) noteFileOutcome(CheckLogFile(logFile));
}

void Logger::setOutput(std::unique_ptr<LogOutput> newOutput) {
  MutexLock lock(&mutex);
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

void Logger::log(int32_t entryLevel, const std::string& message) { log(entryLevel, message, {}); }

void Logger::log(int32_t entryLevel, const std::string& message,
                 const std::vector<std::string>& serviceFields) {
  const std::string line = std::string(tag(entryLevel)) + message;
  MutexLock lock(&mutex);
  if (entryLevel < level) return;
  emit(entryLevel, line, serviceFields);
  // Opened afresh per entry so that a rotated or deleted file is picked up again.
  if (!logFile.empty()) noteFileOutcome(AppendLogLine(logFile, line));
}

void Logger::logToService(int32_t entryLevel, const std::string& message,
                          const std::vector<std::string>& fields) {
  MutexLock lock(&mutex);
  // Leaves messages and repeatCount alone, so a run of equal lines in the buffer goes on across a
  // service entry.
  if (entryLevel < level || !output) return;
  output->write(entryLevel, std::string(tag(entryLevel)) + message, fields);
}

void Logger::emit(int32_t entryLevel, const std::string& line,
                  const std::vector<std::string>& serviceFields) {
  // A repeat is just counted here; its note is added when a different line comes or messageCount
  // is called. After that call the note is the last line, so the same entry is stored again in
  // full.
  if (!messages.empty() && messages.back() == line) {
    ++repeatCount;
  } else {
    flushRepeats();
    messages.push_back(line);
  }

  if (output) {
    if (serviceFields.empty()) {
      output->write(entryLevel, line);
    } else {
      output->write(entryLevel, line, serviceFields);
    }
  }

  if (console) {
    const bool toError = entryLevel >= WARNING;
    std::string bytes;
    if (!consoleColour) {
      bytes = line + "\n";
    } else {
      if (entryLevel == INFO) {
        bytes = std::string(1, kEsc) + "[22;32m";
      } else if (toError) {
        bytes = std::string(1, kEsc) + "[22;31m";
      }
      // FINE and FINEST get no opening code, yet the closing one ends every coloured line, ahead
      // of the newline.
      bytes += line + kEsc + "[22;37m\n";
    }
    writer->write(toError ? ConsoleStream::kError : ConsoleStream::kOutput, std::move(bytes));
  }
}

void Logger::noteFileOutcome(int error) {
  // Outcomes of ENOENT, ENOENT, 0, ENOENT are told at the first and the last: the second falls in
  // a known failure and the 0 ends it.
  if (error == 0 || fileFailing) {
    fileFailing = error != 0;
    return;
  }
  fileFailing = true;
  const std::string cause =
      logFile + " cannot be written (" + std::strerror(error) + "); logging goes on without it";
  const bool shown = WARNING >= level;
  // Calls emit, not log: the mutex is already held, and the failing file must not be tried again
  // from here.
  if (shown) emit(WARNING, std::string(tag(WARNING)) + "The log file " + cause);
  // Standard error hears of it in any case: on the console, or else in a note of its own.
  if (!shown || !console)
    writer->write(ConsoleStream::kError, "zoderuzedivev: -log: " + cause + "\n");
}

size_t Logger::messageCount() {
  MutexLock lock(&mutex);
  // Adds the pending note before counting, so a reader has to ask for the count first and then
  // fetch by index.
  flushRepeats();
  return messages.size();
}

std::string Logger::message(size_t index) {
  MutexLock lock(&mutex);
  return index < messages.size() ? messages[index] : std::string();
}

void Logger::clearMessages() {
  MutexLock lock(&mutex);
  messages.clear();
  // A count left over would put a repeat note ahead of the next line, about a line no longer
  // there.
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
