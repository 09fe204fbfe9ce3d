/*
 * Sets close-on-exec on the descriptors above 2. One close_range call does it where the kernel
 * supports that flag; otherwise the entries of /proc/self/fd are walked with raw getdents64 into a
 * stack buffer, which avoids the allocation of opendir.
 */
#include "process/inherited_descriptors.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "log/retry_on_eintr.h"

namespace {

// The record that getdents64 fills; glibc declares none for it.
struct DirectoryRecord {
  unsigned long long inode;
  long long offset;
  unsigned short length;
  unsigned char type;
  char name[1];
};

// The number a descriptor entry names, or -1 for "." and "..".
int DescriptorNumber(const char* name) {
  if (*name == '\0') return -1;
  int number = 0;
  for (; *name != '\0'; ++name) {
    // Bounds number before the multiplication: the result is at most 100000000 * 10 + 9, which
    // fits an int.
    if (*name < '0' || *name > '9' || number > 100000000) return -1;
    number = number * 10 + (*name - '0');
  }
  return number;
}

}  // namespace

bool CloseInheritedDescriptors() {
  if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return true;
  return CloseListedDescriptors();
}

bool CloseListedDescriptors() {
  const int directory =
      RetryOnEintr([] { return open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (directory < 0) return false;
  alignas(DirectoryRecord) char records[4096];
  bool marked = true;
  for (;;) {
    const long length =
        RetryOnEintr([&] { return syscall(SYS_getdents64, directory, records, sizeof(records)); });
    if (length < 0) marked = false;
    if (length <= 0) break;
    for (long at = 0; at < length;) {
      const DirectoryRecord* record = reinterpret_cast<const DirectoryRecord*>(records + at);
      const int descriptor = DescriptorNumber(record->name);
      // The directory's own descriptor was opened with O_CLOEXEC. EBADF means the entry is no
      // longer open, so nothing is left to mark.
      if (descriptor > 2 && descriptor != directory &&
          fcntl(descriptor, F_SETFD, FD_CLOEXEC) != 0 && errno != EBADF) {
        marked = false;
      }
      // A zero length would keep at in place and loop forever.
      if (record->length == 0) break;
      at += record->length;
    }
  }
  close(directory);
  return marked;
}
