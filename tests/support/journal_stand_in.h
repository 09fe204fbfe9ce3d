#ifndef ZDV_TESTS_SUPPORT_JOURNAL_STAND_IN_H_
#define ZDV_TESTS_SUPPORT_JOURNAL_STAND_IN_H_

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "log/mutex.h"

// The fields of one native journal datagram, in order: "NAME=value\n", or for a value that
// holds a newline "NAME\n", its length as 8 little-endian bytes, the value and "\n".
using JournalEntry = std::vector<std::pair<std::string, std::string>>;
JournalEntry JournalFields(const std::string& datagram);

// A stand-in for the systemd journal: the calling thread in a mount namespace of its own with
// a fresh /run, where a datagram socket is bound at the journal's path. The programs the
// thread starts meanwhile (a launcher with -journal) send their entries there; nothing reaches
// the machine's journal. A thread of its own takes each entry as it comes, as the journal
// does: a sender drops its entries once ten wait unread. Destruction ends that thread and takes
// the calling thread back to the namespace it came from. Needs CAP_SYS_ADMIN. takeMessages()
// and takeEntries() may be called from any thread.
class JournalStandIn {
 public:
  JournalStandIn();
  ~JournalStandIn();
  JournalStandIn(const JournalStandIn&) = delete;
  JournalStandIn& operator=(const JournalStandIn&) = delete;

  // Empty when the socket listens; else why not, for a test to skip with.
  const std::string& unavailable() const { return whyNot; }

  // The MESSAGE field of every entry that came since the last call, in order.
  std::vector<std::string> takeMessages() EXCLUDES(mutex);
  // Every entry, all its fields, that came since the last call of either, in order.
  std::vector<JournalEntry> takeEntries() EXCLUDES(mutex);

 private:
  // The reader thread: takes entries until stopped.
  void receive() EXCLUDES(mutex);
  // Moves every entry waiting on the socket into entries.
  void takeWaiting() REQUIRES(mutex);

  int home = -1;     // the mount namespace the thread came from
  int socket = -1;   // bound at the journal's path
  int stopper = -1;  // an eventfd, readable once the reader is to end
  std::string whyNot;
  Mutex mutex;
  std::vector<JournalEntry> entries GUARDED_BY(mutex);
  std::thread reader;
};

#endif  // ZDV_TESTS_SUPPORT_JOURNAL_STAND_IN_H_
