#include "tests/support/journal_stand_in.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace {

constexpr const char* kJournalSocket = "/run/systemd/journal/socket";

std::string Failed(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

JournalEntry JournalFields(const std::string& datagram) {
  JournalEntry fields;
  size_t at = 0;
  while (at < datagram.size()) {
    const size_t end = datagram.find_first_of("=\n", at);
    if (end == std::string::npos) break;
    const std::string name = datagram.substr(at, end - at);
    if (datagram[end] == '=') {
      const size_t newline = datagram.find('\n', end);
      if (newline == std::string::npos) break;
      fields.emplace_back(name, datagram.substr(end + 1, newline - end - 1));
      at = newline + 1;
      continue;
    }
    if (end + 9 > datagram.size()) break;
    uint64_t length = 0;
    for (int i = 7; i >= 0; --i) length = length << 8 | static_cast<uint8_t>(datagram[end + 1 + i]);
    fields.emplace_back(name, datagram.substr(end + 9, length));
    at = end + 9 + length + 1;
  }
  return fields;
}

JournalStandIn::JournalStandIn() : home(::open("/proc/thread-self/ns/mnt", O_RDONLY | O_CLOEXEC)) {
  if (home == -1 || ::unshare(CLONE_NEWNS) != 0) {
    whyNot = Failed("no mount namespace of its own");
    return;
  }
  // Private first, so that the fresh /run never shows in the machine's namespace.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0) {
    whyNot = Failed("cannot mount a private /run");
    return;
  }
  if (::mkdir("/run/systemd", 0755) != 0 || ::mkdir("/run/systemd/journal", 0755) != 0) {
    whyNot = Failed("cannot make /run/systemd/journal");
    return;
  }
  socket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, kJournalSocket);
  if (socket == -1 || ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    whyNot = Failed("cannot bind the journal's socket");
    return;
  }
  stopper = ::eventfd(0, EFD_CLOEXEC);
  if (stopper == -1) {
    whyNot = Failed("no eventfd");
    return;
  }
  reader = std::thread(&JournalStandIn::receive, this);
}

JournalStandIn::~JournalStandIn() {
  if (reader.joinable()) {
    const uint64_t one = 1;
    (void)!::write(stopper, &one, sizeof(one));
    reader.join();
  }
  if (stopper != -1) ::close(stopper);
  if (socket != -1) ::close(socket);
  if (home == -1) return;
  ::setns(home, CLONE_NEWNS);
  ::close(home);
}

void JournalStandIn::receive() {
  pollfd watched[] = {{socket, POLLIN, 0}, {stopper, POLLIN, 0}};
  while (::poll(watched, 2, -1) >= 0 && watched[1].revents == 0) {
    MutexLock lock(&mutex);
    takeWaiting();
  }
}

void JournalStandIn::takeWaiting() {
  char datagram[65536];
  ssize_t length = 0;
  while ((length = ::recv(socket, datagram, sizeof(datagram), MSG_DONTWAIT)) > 0) {
    entries.push_back(JournalFields(std::string(datagram, static_cast<size_t>(length))));
  }
}

std::vector<std::string> JournalStandIn::takeMessages() {
  std::vector<std::string> messages;
  for (const JournalEntry& entry : takeEntries()) {
    for (const auto& field : entry) {
      if (field.first == "MESSAGE") messages.push_back(field.second);
    }
  }
  return messages;
}

std::vector<JournalEntry> JournalStandIn::takeEntries() {
  MutexLock lock(&mutex);
  if (socket != -1) takeWaiting();
  std::vector<JournalEntry> taken;
  taken.swap(entries);
  return taken;
}
