#ifndef ZDV_LOG_LOGGER_H_
#define ZDV_LOG_LOGGER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "log/console_writer.h"
#include "log/log_output.h"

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

  void setLevel(int32_t level);
  void setConsole(bool console);
  // Whether console lines carry their colour codes (on by default).
  void setConsoleColour(bool colour);
  // Names the log file (empty: none) and checks at once that it can be written, telling it
  // when not. Creates the file.
  void setLogFile(const std::string& path);
  // Replaces the further output; null removes it.
  void setOutput(std::unique_ptr<LogOutput> output);

  // The writer of the console lines, which takes whatever else the program writes on its
  // standard output and error, so that it stays in order with them and never blocks either.
  // Lives as long as the Logger.
  ConsoleWriter& consoleWriter() { return *writer; }

  void log(int32_t level, const std::string& message);
  // As log(), and the further output (the journal) gets serviceFields ("NAME=value") with the
  // entry; every other output gets the same line as from log().
  void log(int32_t level, const std::string& message,
           const std::vector<std::string>& serviceFields);
  // An entry for the service log alone: the further output (the journal) takes it, tagged as
  // any other and with fields ("NAME=value") of its own, when the threshold lets it through;
  // the line buffer, the console and the file never see it, so what drivers and log parsers
  // compare stays as it was.
  void logToService(int32_t level, const std::string& message,
                    const std::vector<std::string>& fields = {});

  // Number of buffered lines, after appending a pending repeat note.
  size_t messageCount();
  // REQUIRES: index < messageCount().
  std::string message(size_t index);
  // Discards the buffered lines and any pending repeat note.
  void clearMessages();

  // The 10-character tag of a level, such as "[INFO]    ".
  static const char* tag(int32_t level);

 private:
  // The buffer, the further output and the console. REQUIRES: mutex held.
  void emit(int32_t entryLevel, const std::string& line,
            const std::vector<std::string>& serviceFields = {});
  // Takes in the outcome of a use of the log file, 0 or an errno: tells a failure that follows
  // a success (or none yet). REQUIRES: mutex held.
  void noteFileOutcome(int error);
  void flushRepeats();  // REQUIRES: mutex held.

  std::mutex mutex;
  std::vector<std::string> messages;  // guarded by mutex
  int32_t level;                      // guarded by mutex
  bool console;                       // guarded by mutex
  bool consoleColour = true;          // guarded by mutex
  uint64_t repeatCount = 0;           // guarded by mutex
  std::string logFile;                // guarded by mutex
  bool fileFailing = false;           // guarded by mutex: its last use failed and was told
  std::unique_ptr<LogOutput> output;  // guarded by mutex
  const std::unique_ptr<ConsoleWriter> writer = std::make_unique<ConsoleWriter>();
};

#endif  // ZDV_LOG_LOGGER_H_
