#include "log/journal_sink.h"

#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>
// Without it every entry would name this file and line as its source.
#define SD_JOURNAL_SUPPRESS_LOCATION
#include <systemd/sd-journal.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "log/logger.h"

namespace {

// The socket on which journald reads native entries.
const char kJournalSocket[] = "/run/systemd/journal/socket";

class LibsystemdTransport : public JournalSink::Transport {
 public:
  // libsystemd sends without telling whether anyone listens until the first entry fails, so
  // the check connects a datagram socket of its own to the journal's.
  int check() override {
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd == -1) return -errno;
    sockaddr_un address;
    std::memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, kJournalSocket, sizeof(address.sun_path) - 1);
    const int result =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 ? 0
                                                                                         : -errno;
    ::close(fd);
    return result;
  }

  int send(const std::vector<std::string>& fields) override {
    std::vector<iovec> parts;
    parts.reserve(fields.size());
    for (const std::string& field : fields) {
      parts.push_back({const_cast<char*>(field.data()), field.size()});
    }
    return sd_journal_sendv(parts.data(), static_cast<int>(parts.size()));
  }
};

}  // namespace

JournalSink::JournalSink(const std::string& identifier, ConsoleWriter* errors)
    : JournalSink(identifier, std::make_unique<LibsystemdTransport>(), errors) {}

JournalSink::JournalSink(const std::string& identifier, std::unique_ptr<Transport> transport,
                         ConsoleWriter* errors)
    : identifier(identifier), transport(std::move(transport)), errors(errors) {}

bool JournalSink::checkListening() {
  const int result = transport->check();
  if (result < 0) tellUnreachable(-result);
  return result == 0;
}

void JournalSink::write(int32_t level, const std::string& line) {
  const std::vector<std::string> fields = {
      "MESSAGE=" + line,
      "PRIORITY=" + std::to_string(priority(level)),
      "SYSLOG_IDENTIFIER=zoderuzedivev",
      "ZDV_ID=" + identifier,
  };
  const int result = transport->send(fields);
  if (result < 0) tellUnreachable(-result);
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
  if (told) return;
  told = true;
  errors->write(ConsoleStream::kError,
                std::string("zoderuzedivev: -journal: the systemd journal cannot be reached at ") +
                    kJournalSocket + " (" + std::strerror(error) +
                    "); logging goes on without it\n");
}
