#ifndef ZDV_LOG_JOURNAL_SOCKET_H_
#define ZDV_LOG_JOURNAL_SOCKET_H_

#include <string>
#include <vector>

#include "log/journal_sink.h"

// The journal's native protocol, spoken on its datagram socket: one datagram per entry, each
// field "NAME=value\n", or for a value holding a newline "NAME\n", the value's length as 8
// little-endian bytes, the value and "\n". An entry too large for one datagram goes as a sealed
// memory file whose descriptor travels in an empty datagram. The launcher needs no more of a
// journal client than this, so it links none.
class JournalSocket : public JournalSink::Transport {
 public:
  // The socket on which journald reads native entries.
  static const char kPath[];

  explicit JournalSocket(std::string path = kPath);
  ~JournalSocket() override;
  JournalSocket(const JournalSocket&) = delete;
  JournalSocket& operator=(const JournalSocket&) = delete;

  int check() override;
  int send(const std::vector<std::string>& fields) override;

  // One entry's bytes; each field is "NAME=value".
  static std::string encode(const std::vector<std::string>& fields);

 private:
  // Opens the sending socket on first use; a negative errno when it cannot.
  int open();
  // The entry through a sealed memory file, for one too large for a datagram.
  int sendAsFile(const std::string& entry);

  const std::string path;
  int fd = -1;
};

#endif  // ZDV_LOG_JOURNAL_SOCKET_H_
