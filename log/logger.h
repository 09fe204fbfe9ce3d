#ifndef ZDV_LOG_LOGGER_H_
#define ZDV_LOG_LOGGER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "log/console_writer.h"
#include "log/log_output.h"
#include "log/mutex.h"

enum LogLevel : int32_t {
  FINEST = 0,
  FINE = 1,
  INFO = 2,
  WARNING = 3,
  SEVERE = 4,
};

// The launcher's one logging facility. An entry at or above the threshold goes to the line
// buffer (drained into every response), to the console when switched on, to the log file
// when one is named, and to a further output (the journal) when one is set. Consecutive identical
// lines collapse in the buffer into one line and a repeat note. A log file that cannot be
// written is told once, as a WARNING entry for the other outputs and on standard error, until
// a line reaches it again; every entry tries it anew. The console lines go through the
// Logger's ConsoleWriter, so logging never waits for the console.
//
// Thread safety: every method may be called from any thread; one mutex serialises them.
class Logger {
 public:
  // Becomes the current instance until destroyed.
  Logger(int32_t level, bool console);
  virtual ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // The current Logger; creates one (threshold INFO, console on) that is never destroyed when
  // there is none yet.
  static Logger& instance();

  void setLevel(int32_t level) EXCLUDES(mutex);
  void setConsole(bool console) EXCLUDES(mutex);
  // Whether console lines carry their colour codes (on by default).
  void setConsoleColour(bool colour) EXCLUDES(mutex);
  // Names the log file (empty: none) and checks at once that it can be written, telling it
  // when not. Creates the file.
  void setLogFile(const std::string& path) EXCLUDES(mutex);
  // Replaces the further output; null removes it.
  void setOutput(std::unique_ptr<LogOutput> output) EXCLUDES(mutex);

  // The writer of the console lines, which takes whatever else the program writes on its
  // standard output and error, so that it stays in order with them and never blocks either.
  // Lives as long as the Logger.
  ConsoleWriter& consoleWriter() { return *writer; }

  void log(int32_t level, const std::string& message) EXCLUDES(mutex);
  // As log(), and the further output (the journal) gets serviceFields ("NAME=value") with the
  // entry; every other output gets the same line as from log().
  void log(int32_t level, const std::string& message, const std::vector<std::string>& serviceFields)
      EXCLUDES(mutex);
  // An entry for the service log alone: the further output (the journal) takes it, tagged as
  // any other and with fields ("NAME=value") of its own, when the threshold lets it through;
  // the line buffer, the console and the file never see it, so what drivers and log parsers
  // compare stays as it was.
  void logToService(int32_t level, const std::string& message,
                    const std::vector<std::string>& fields = {}) EXCLUDES(mutex);

  // Number of buffered lines, after appending a pending repeat note.
  size_t messageCount() EXCLUDES(mutex);
  // REQUIRES: index < messageCount().
  std::string message(size_t index) EXCLUDES(mutex);
  // Discards the buffered lines and any pending repeat note.
  void clearMessages() EXCLUDES(mutex);

  // The 10-character tag of a level, such as "[INFO]    ".
  static const char* tag(int32_t level);

 private:
  // The buffer, the further output and the console.
  void emit(int32_t entryLevel, const std::string& line,
            const std::vector<std::string>& serviceFields = {}) REQUIRES(mutex);
  // Takes in the outcome of a use of the log file, 0 or an errno: tells a failure that follows
  // a success (or none yet).
  void noteFileOutcome(int error) REQUIRES(mutex);
  void flushRepeats() REQUIRES(mutex);

  Mutex mutex;
  std::vector<std::string> messages GUARDED_BY(mutex);
  int32_t level GUARDED_BY(mutex);
  bool console GUARDED_BY(mutex);
  bool consoleColour GUARDED_BY(mutex) = true;
  uint64_t repeatCount GUARDED_BY(mutex) = 0;
  std::string logFile GUARDED_BY(mutex);
  bool fileFailing GUARDED_BY(mutex) = false;  // its last use failed and was told
  std::unique_ptr<LogOutput> output GUARDED_BY(mutex);
  const std::unique_ptr<ConsoleWriter> writer = std::make_unique<ConsoleWriter>();
};

#endif  // ZDV_LOG_LOGGER_H_
