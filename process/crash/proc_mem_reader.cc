#include "process/crash/proc_mem_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>

#include "log/retry_on_eintr.h"

namespace {

// The crash log reads each region in address order, so a small working set suffices; the
// bound keeps the cache from holding every page of a large log.
constexpr size_t kMaxCachedPages = 256;

}  // namespace

ProcMemReader::ProcMemReader(pid_t tid) : fd(-1), peeker(tid) {
  char path[64];
  snprintf(path, sizeof(path), "/proc/%d/mem", static_cast<int>(tid));
  fd = RetryOnEintr([&] { return open(path, O_RDONLY | O_CLOEXEC); });
  if (fd < 0) error = errno;
}

ProcMemReader::~ProcMemReader() {
  if (fd >= 0) {
    close(fd);
  }
}

const uint8_t* ProcMemReader::page(uint64_t pageAddress) {
  auto found = pages.find(pageAddress);
  if (found != pages.end()) {
    return found->second.get();
  }
  if (pages.size() >= kMaxCachedPages) {
    pages.clear();
  }
  std::unique_ptr<uint8_t[]> bytes;
  // pread takes a signed offset, so the top half of the address space is left to peeking.
  if (fd >= 0 && pageAddress <= static_cast<uint64_t>(LLONG_MAX) - kPageSize) {
    bytes.reset(new (std::nothrow) uint8_t[kPageSize]);
  }
  if (bytes) {
    const ssize_t got = RetryOnEintr(
        [&] { return pread(fd, bytes.get(), kPageSize, static_cast<off_t>(pageAddress)); });
    if (got != static_cast<ssize_t>(kPageSize)) {
      bytes.reset();
    }
  }
  return pages.emplace(pageAddress, std::move(bytes)).first->second.get();
}

bool ProcMemReader::readWord(uint64_t address, uint64_t* word) {
  uint64_t first = address & ~(kPageSize - 1);
  uint64_t offset = address - first;
  const uint8_t* low = page(first);
  if (low == nullptr) {
    return peeker.readWord(address, word);
  }
  if (offset + sizeof(*word) <= kPageSize) {
    memcpy(word, low + offset, sizeof(*word));
    return true;
  }
  // The word straddles two pages; the top page of the address space has no successor.
  if (first + kPageSize == 0) {
    return peeker.readWord(address, word);
  }
  uint64_t lowCount = kPageSize - offset;
  uint8_t joined[sizeof(*word)];
  memcpy(joined, low + offset, lowCount);
  const uint8_t* high = page(first + kPageSize);
  if (high == nullptr) {
    return peeker.readWord(address, word);
  }
  memcpy(joined + lowCount, high, sizeof(joined) - lowCount);
  memcpy(word, joined, sizeof(joined));
  return true;
}
