#include "process/crash/crashlog_buffer.h"

#include <algorithm>
#include <cstring>
#include <new>

CrashlogBuffer::CrashlogBuffer(uint64_t capacity)
    : bytes(new (std::nothrow) char[capacity]), allocated(bytes ? capacity : 0) {}

CrashlogBuffer::~CrashlogBuffer() = default;

void CrashlogBuffer::append(const char* piece, uint64_t count) {
  if (count == 0) {
    return;
  }
  if (count > allocated - used) {
    // Growing by a fixed multiple of the piece would copy the whole log every few rows.
    uint64_t grown = std::max(allocated * 2, used + count);
    std::unique_ptr<char[]> larger(new (std::nothrow) char[grown]);
    if (!larger) {
      return;
    }
    if (used > 0) {
      memcpy(larger.get(), bytes.get(), used);
    }
    bytes = std::move(larger);
    allocated = grown;
  }
  memcpy(bytes.get() + used, piece, count);
  used += count;
}
