#include "process/crash/crashlog_buffer.h"

#include <algorithm>
#include <cstring>
#include <new>

CrashlogBuffer::CrashlogBuffer(uint64_t capacity)
    : bytes(new (std::nothrow) char[capacity + kCutMarkLength]), allocated(bytes ? capacity : 0) {}

CrashlogBuffer::~CrashlogBuffer() = default;

std::unique_ptr<char[]> CrashlogBuffer::allocate(uint64_t count) {
  return std::unique_ptr<char[]>(new (std::nothrow) char[count]);
}

void CrashlogBuffer::append(const char* piece, uint64_t count) {
  if (count == 0 || cut) {
    return;
  }
  if (count > allocated - used) {
    // Growing by a fixed multiple of the piece would copy the whole log every few rows.
    uint64_t grown = std::max(allocated * 2, used + count);
    std::unique_ptr<char[]> larger = allocate(grown + kCutMarkLength);
    if (!larger) {
      // A dropped piece must not leave the text reading as if whole; the mark's room was kept
      // with every allocation, so it always fits.
      if (bytes) {
        memcpy(bytes.get() + used, kCutMark, kCutMarkLength);
        used += kCutMarkLength;
      }
      cut = true;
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
