#ifndef ZDV_LOG_JOURNAL_SINK_H_
#define ZDV_LOG_JOURNAL_SINK_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "log/console_writer.h"
#include "log/log_output.h"

// Sends every entry to the systemd journal as the fields
//   MESSAGE=<the line as the driver gets it, tag included>
//   PRIORITY=<3 for SEVERE, 4 WARNING, 6 INFO, 7 FINE and FINEST>
//   SYSLOG_IDENTIFIER=zoderuzedivev
//   ZDV_ID=<the launcher's identifier>
// followed by the entry's own fields, if it has any.
// When the journal cannot be reached, the sink says so once on standard error; when its queue
// stays full (a journal that reads nothing), entries are dropped and that is said once too. The
// Logger's other outputs go on as before. Not thread safe (the Logger serialises it).
class JournalSink : public LogOutput {
 public:
  // Where the fields of one entry go.
  class Transport {
   public:
    virtual ~Transport() = default;
    // 0 when the journal listens; else a negative errno.
    virtual int check() = 0;
    // 0 when the journal took the entry; else a negative errno, -EAGAIN when its queue stayed
    // full.
    virtual int send(const std::vector<std::string>& fields) = 0;
  };

  // Through the journal's own socket (JournalSocket). errors (the Logger's console writer, so
  // that the note keeps its place among the console lines) is borrowed and must outlive the sink.
  JournalSink(const std::string& identifier, ConsoleWriter* errors);
  // REQUIRES: transport is not null.
  JournalSink(const std::string& identifier, std::unique_ptr<Transport> transport,
              ConsoleWriter* errors);
  JournalSink(const JournalSink&) = delete;
  JournalSink& operator=(const JournalSink&) = delete;

  // False, after saying so on standard error (once), when no journal listens.
  bool checkListening();

  void write(int32_t level, const std::string& line) override;
  void write(int32_t level, const std::string& line,
             const std::vector<std::string>& fields) override;

  // The journal's priority for a level (syslog's numbers).
  static int priority(int32_t level);

 private:
  void tellUnreachable(int error);
  void tellDropped();

  const std::string identifier;
  std::unique_ptr<Transport> transport;
  ConsoleWriter* errors;
  bool told = false;
  bool toldDropped = false;
};

#endif  // ZDV_LOG_JOURNAL_SINK_H_
