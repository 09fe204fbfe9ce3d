#ifndef ZDV_LOG_JOURNAL_SOCKET_H_
#define ZDV_LOG_JOURNAL_SOCKET_H_

#include <string>
#include <vector>

#include "log/journal_sink.h"

// The journal's native protocol, spoken on its datagram socket: one datagram per entry, each
// field "NAME=value\n", or for a value holding a newline "NAME\n", the value's length as 8
// little-endian bytes, the value and "\n". An entry too large for one datagram goes as a sealed
// memory file whose descriptor travels in an empty datagram. The launcher needs no more of a
// journal client than this, so it links none. A journal that reads nothing holds no sender:
// an entry that finds its queue full waits kFullQueueWaitMs at most, then is dropped (-EAGAIN).
class JournalSocket : public JournalSink::Transport {
 public:
  // The socket on which journald reads native entries.
  static const char kPath[];
  // The journal reads its queue in moments; one that stays full this long is stuck, and the
  // request loop the entry came from must not wait on it.
  static constexpr int kFullQueueWaitMs = 100;

  explicit JournalSocket(std::string path = kPath);
  ~JournalSocket() override;
  JournalSocket(const JournalSocket&) = delete;
  JournalSocket& operator=(const JournalSocket&) = delete;

  int check() override;
  int send(const std::vector<std::string>& fields) override;

  // One entry's bytes; each field is "NAME=value".
  static std::string encode(const std::vector<std::string>& fields);

 private:
  // Connects the sending socket on first use, so that the journal's full queue shows as
  // EAGAIN and its room as POLLOUT; a negative errno when it cannot.
  int open();
  // Sends what sendOnce does, once more after a wait while the queue is full and after a new
  // connection when the journal went (a restarted journal has a new socket).
  int sendEntry(const void* data, size_t size, int file);
  // One send of data, with file's descriptor attached when file is not -1: 0, or a negative
  // errno.
  int sendOnce(const void* data, size_t size, int file);
  // The entry through a sealed memory file, for one too large for a datagram.
  int sendAsFile(const std::string& entry);

  const std::string path;
  int fd = -1;
};

#endif  // ZDV_LOG_JOURNAL_SOCKET_H_
