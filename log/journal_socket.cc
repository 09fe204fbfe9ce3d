/*
 * Turns a list of fields into one journal entry and delivers it over a Unix datagram socket. An
 * entry is encoded once, then sent on a connection opened on demand, with a single second try
 * after a full queue or a lost peer. When the datagram is refused for its size, the same bytes go
 * into a memory file and take the same sending path as a descriptor. All steps share fd, where -1
 * means not connected, and take no lock around it.
 */
#include "log/journal_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

#include "log/retry_on_eintr.h"

namespace {

// As large a send buffer as the system grants, so that long entries still fit one datagram.
const int kSendBuffer = 8 * 1024 * 1024;

sockaddr_un AddressOf(const std::string& path) {
  sockaddr_un address;
  std::memset(&address, 0, sizeof(address));
  address.sun_family = AF_UNIX;
  // The zeroed struct and a bound one short of the array keep the path terminated.
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  return address;
}

}  // namespace

const char JournalSocket::kPath[] = "/run/systemd/journal/socket";

JournalSocket::JournalSocket(std::string path) : path(std::move(path)) {}

JournalSocket::~JournalSocket() {
  if (fd != -1) ::close(fd);
}

std::string JournalSocket::encode(const std::vector<std::string>& fields) {
  std::string entry;
  for (const std::string& field : fields) {
    const size_t equals = field.find('=');
    // For "MESSAGE=a\nb" equals is 7, so the name ends at 7 and the value starts at 8. Without '='
    // both positions are the field's end, and the field goes out as it stands.
    const size_t valueAt = equals == std::string::npos ? field.size() : equals + 1;
    const size_t nameEnd = equals == std::string::npos ? field.size() : equals;
    if (field.find('\n', valueAt) == std::string::npos) {
      entry += field;
      entry += '\n';
      continue;
    }
    entry.append(field, 0, nameEnd);
    entry += '\n';
    // Counts the value alone: "a\nb" gives 3, sent as the byte 3 and seven zero bytes.
    uint64_t length = field.size() - valueAt;
    for (int i = 0; i < 8; ++i) {
      entry += static_cast<char>(length & 0xff);
      length >>= 8;
    }
    entry.append(field, valueAt, std::string::npos);
    entry += '\n';
  }
  return entry;
}

int JournalSocket::open() {
  if (fd != -1) return 0;
  fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd == -1) return -errno;
  // Best effort: without it entries above the default buffer go as files.
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSendBuffer, sizeof(kSendBuffer));
  const sockaddr_un address = AddressOf(path);
  if (RetryOnEintr([&] {
        return ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
      }) != 0) {
    // Saved first, as close may overwrite errno.
    const int error = errno;
    ::close(fd);
    // Lets the next call connect afresh and keeps the destructor from closing the number twice.
    fd = -1;
    return -error;
  }
  return 0;
}

// Sends nothing: connecting the sending socket tells whether anyone listens, which a datagram
// sent into the void would not, and keeps it for the entries.
int JournalSocket::check() { return open(); }

int JournalSocket::send(const std::vector<std::string>& fields) {
  const std::string entry = encode(fields);
  const int result = sendEntry(entry.data(), entry.size(), -1);
  if (result == -EMSGSIZE || result == -ENOBUFS) return sendAsFile(entry);
  return result;
}

int JournalSocket::sendEntry(const void* data, size_t size, int file) {
  int result = open();
  if (result == 0) result = sendOnce(data, size, file);
  if (result == -EAGAIN) {
    pollfd room = {fd, POLLOUT, 0};
    // A timeout returns 0 and leaves result at -EAGAIN, which tells the caller that the entry was
    // dropped.
    if (RetryOnEintr([&] { return ::poll(&room, 1, kFullQueueWaitMs); }) > 0) {
      result = sendOnce(data, size, file);
    }
  } else if (result == -ECONNREFUSED || result == -ENOTCONN) {
    ::close(fd);
    // With fd at -1, open() makes a new socket instead of reporting the old one as connected.
    fd = -1;
    result = open();
    if (result == 0) result = sendOnce(data, size, file);
  }
  return result;
}

int JournalSocket::sendOnce(const void* data, size_t size, int file) {
  iovec part = {const_cast<void*>(data), size};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
  msghdr message;
  std::memset(&message, 0, sizeof(message));
  message.msg_iov = &part;
  // An entry sent as a file has no bytes of its own here, just the descriptor in the control data.
  message.msg_iovlen = size == 0 ? 0 : 1;
  if (file != -1) {
    std::memset(control, 0, sizeof(control));
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &file, sizeof(int));
  }
  const ssize_t sent =
      RetryOnEintr([&] { return ::sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT); });
  return sent < 0 ? -errno : 0;
}

int JournalSocket::sendAsFile(const std::string& entry) {
  const int file = ::memfd_create("journal-entry", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (file == -1) return -errno;
  int result = 0;
  size_t written = 0;
  while (written < entry.size()) {
    const ssize_t n =
        RetryOnEintr([&] { return ::write(file, entry.data() + written, entry.size() - written); });
    if (n <= 0) {
      // A write that takes nothing would repeat this loop forever, so it counts as an error.
      result = n < 0 ? -errno : -EIO;
      break;
    }
    written += static_cast<size_t>(n);
  }
  // The journal takes only a file nobody can change any more.
  if (result == 0 &&
      ::fcntl(file, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
    result = -errno;
  }
  // The descriptor can be closed right after this: a message in flight holds its own reference to
  // the file.
  if (result == 0) result = sendEntry(nullptr, 0, file);
  ::close(file);
  return result;
}
