#include "log/journal_socket.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/scratch_dir.h"

namespace {

// The length form's 8 little-endian bytes.
std::string Length(uint64_t length) {
  std::string bytes;
  for (int i = 0; i < 8; ++i) bytes += static_cast<char>(length >> (8 * i) & 0xff);
  return bytes;
}

TEST(JournalSocketTest, EncodesEachFieldInTheFormItsValueNeeds) {
  struct Case {
    const char* name;
    std::vector<std::string> fields;
    std::string entry;
  };
  const std::vector<Case> cases = {
      {"plain values",
       {"MESSAGE=[INFO]    up", "PRIORITY=6"},
       "MESSAGE=[INFO]    up\nPRIORITY=6\n"},
      {"an empty value", {"MESSAGE="}, "MESSAGE=\n"},
      {"a newline in the value",
       {"MESSAGE=a\nb", "PRIORITY=4"},
       "MESSAGE\n" + Length(3) + "a\nb\nPRIORITY=4\n"},
      {"an equals sign in the value", {"MESSAGE=x=1\n"}, "MESSAGE\n" + Length(4) + "x=1\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(JournalSocket::encode(c.fields), c.entry);
  }
}

// A datagram socket bound where the journal's would be, standing in for journald.
class JournalSocketPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.made());
    path = dir.file("socket");
    journal = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_NE(journal, -1);
    sockaddr_un address;
    std::memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof(address.sun_path));
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(::bind(journal, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    // A large entry must not wait for the reader: the stand-in reads after the send.
    const int buffer = 4 * 1024 * 1024;
    ::setsockopt(journal, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof(buffer));
  }
  void TearDown() override {
    if (journal != -1) ::close(journal);
    journal = -1;
  }

  // The next entry: a datagram's bytes, or those of the file it carries.
  std::string receive() {
    std::vector<char> data(size_t{16} * 1024 * 1024);
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    iovec part = {data.data(), data.size()};
    msghdr message;
    std::memset(&message, 0, sizeof(message));
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
    const ssize_t n = ::recvmsg(journal, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (n < 0) return "(nothing: " + std::string(std::strerror(errno)) + ")";
    const cmsghdr* header = CMSG_FIRSTHDR(&message);
    if (header == nullptr) return std::string(data.data(), static_cast<size_t>(n));
    int file = -1;
    std::memcpy(&file, CMSG_DATA(header), sizeof(int));
    const int seals = ::fcntl(file, F_GET_SEALS);
    std::string entry = n == 0 && (seals & F_SEAL_WRITE) != 0 ? "" : "(an unsealed file)";
    struct stat status;
    ::fstat(file, &status);
    std::string content(static_cast<size_t>(status.st_size), '\0');
    const ssize_t read = ::pread(file, content.data(), content.size(), 0);
    ::close(file);
    if (read != static_cast<ssize_t>(content.size())) return "(a file that cannot be read)";
    return entry + content;
  }

  ScratchDir dir;
  std::string path;
  int journal = -1;
};

TEST_F(JournalSocketPeerTest, EntriesArriveOnePerDatagramAndALargeOneAsASealedFile) {
  JournalSocket socket(path);
  EXPECT_EQ(socket.check(), 0);
  ASSERT_EQ(socket.send({"MESSAGE=[INFO]    up", "PRIORITY=6"}), 0);
  EXPECT_EQ(receive(), "MESSAGE=[INFO]    up\nPRIORITY=6\n");

  // Larger than any datagram the kernel takes.
  const std::string large = "MESSAGE=" + std::string(size_t{12} * 1024 * 1024, 'x');
  ASSERT_EQ(socket.send({large, "PRIORITY=7"}), 0);
  EXPECT_EQ(receive(), large + "\nPRIORITY=7\n");
}

// A journal that reads nothing: once its queue is full an entry waits its bound, then is
// refused, and the next one goes again once the journal read.
TEST_F(JournalSocketPeerTest, AFullQueueRefusesTheEntryInsteadOfHoldingTheSender) {
  JournalSocket socket(path);
  int result = 0;
  int sent = 0;
  for (; sent < 100000 && result == 0; ++sent) result = socket.send({"MESSAGE=filler"});
  EXPECT_EQ(result, -EAGAIN) << "after " << sent << " entries";
  EXPECT_EQ(receive(), "MESSAGE=filler\n");
  EXPECT_EQ(socket.send({"MESSAGE=after"}), 0);
}

// A restarted journal binds a new socket at the same path: the next entry reaches it.
TEST_F(JournalSocketPeerTest, AJournalThatCameBackGetsTheNextEntry) {
  JournalSocket socket(path);
  ASSERT_EQ(socket.send({"MESSAGE=before"}), 0);
  EXPECT_EQ(receive(), "MESSAGE=before\n");
  TearDown();
  ::unlink(path.c_str());
  SetUp();
  ASSERT_EQ(socket.send({"MESSAGE=after"}), 0);
  EXPECT_EQ(receive(), "MESSAGE=after\n");
}

TEST_F(JournalSocketPeerTest, NoListenerIsAnErrorOfCheckAndSend) {
  ::close(journal);
  journal = -1;
  ::unlink(path.c_str());
  JournalSocket socket(path);
  EXPECT_EQ(socket.check(), -ENOENT);
  EXPECT_EQ(socket.send({"MESSAGE=lost"}), -ENOENT);
}

}  // namespace
