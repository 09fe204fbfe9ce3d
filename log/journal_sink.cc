/*
 * Turns each log line into a list of NAME=value strings and hands it to a Transport, the journal's
 * socket unless the caller supplies another. A failed send loses that entry without a retry, and
 * the result picks which of two notes goes to the console writer. Each note has its own flag,
 * which is never reset, so a journal that recovers and fails again is not reported twice.
 */
#include "log/journal_sink.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include "log/journal_socket.h"
#include "log/logger.h"

JournalSink::JournalSink(const std::string& identifier, ConsoleWriter* errors)
    : JournalSink(identifier, std::make_unique<JournalSocket>(), errors) {}

JournalSink::JournalSink(const std::string& identifier, std::unique_ptr<Transport> transport,
                         ConsoleWriter* errors)
    : identifier(identifier), transport(std::move(transport)), errors(errors) {}

bool JournalSink::checkListening() {
  const int result = transport->check();
  // Results are negative errno values, while strerror() takes the positive number: -ENOENT is
  // passed on as ENOENT.
  if (result < 0) tellUnreachable(-result);
  return result == 0;
}

void JournalSink::write(int32_t level, const std::string& line) { write(level, line, {}); }

void JournalSink::write(int32_t level, const std::string& line,
                        const std::vector<std::string>& fields) {
  std::vector<std::string> entry = {
      "MESSAGE=" + line,
      "PRIORITY=" + std::to_string(priority(level)),
      "SYSLOG_IDENTIFIER=zoderuzedivev",
      "ZDV_ID=" + identifier,
  };
  entry.insert(entry.end(), fields.begin(), fields.end());
  const int result = transport->send(entry);
  // Tested before the general case, since -EAGAIN is negative too and would otherwise be told as
  // an unreachable journal.
  if (result == -EAGAIN) {
    tellDropped();
  } else if (result < 0) {
    tellUnreachable(-result);
  }
}

int JournalSink::priority(int32_t level) {
  switch (level) {
    case SEVERE:
      return 3;  // err
    case WARNING:
      return 4;  // warning
    case INFO:
      return 6;  // info
    default:
      return 7;  // debug: FINE and FINEST
  }
}

void JournalSink::tellUnreachable(int error) {
  // Shared by checkListening() and write(): a failed check silences later send failures.
  if (told) return;
  told = true;
  errors->write(ConsoleStream::kError,
                std::string("zoderuzedivev: -journal: the systemd journal cannot be reached at ") +
                    JournalSocket::kPath + " (" + std::strerror(error) +
                    "); logging goes on without it\n");
}

void JournalSink::tellDropped() {
  if (toldDropped) return;
  toldDropped = true;
  errors->write(ConsoleStream::kError,
                "zoderuzedivev: -journal: the systemd journal takes no entries; those it has no "
                "room for are dropped\n");
}
