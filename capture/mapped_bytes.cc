#include "capture/mapped_bytes.h"

#include <sys/mman.h>

MappedBytes::~MappedBytes() { release(); }

bool MappedBytes::map(uint64_t length) {
  release();
  if (length == 0) return false;
  void* mapped = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return false;
  bytes = static_cast<uint8_t*>(mapped);
  mappedLength = length;
  return true;
}

void MappedBytes::release() {
  if (bytes != nullptr) munmap(bytes, mappedLength);
  bytes = nullptr;
  mappedLength = 0;
}
