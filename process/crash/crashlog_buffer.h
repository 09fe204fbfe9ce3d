#ifndef ZDV_PROCESS_CRASH_CRASHLOG_BUFFER_H_
#define ZDV_PROCESS_CRASH_CRASHLOG_BUFFER_H_

#include <cstdint>
#include <memory>

// A growable byte buffer that holds one crash log: the text without a terminating zero.
// Not thread safe; one thread fills it, and its owner reads it afterwards.
class CrashlogBuffer {
 public:
  explicit CrashlogBuffer(uint64_t capacity = 1024);
  virtual ~CrashlogBuffer();
  CrashlogBuffer(const CrashlogBuffer&) = delete;
  CrashlogBuffer& operator=(const CrashlogBuffer&) = delete;

  // Appends count bytes. When they do not fit, the capacity at least doubles, so a log of n
  // bytes costs O(n) copying. If memory runs out the piece is dropped and the text stays as it
  // was.
  void append(const char* bytes, uint64_t count);

  const char* data() const { return bytes.get(); }
  uint64_t length() const { return used; }
  uint64_t capacity() const { return allocated; }

 private:
  std::unique_ptr<char[]> bytes;
  uint64_t allocated;
  uint64_t used = 0;
};

#endif  // ZDV_PROCESS_CRASH_CRASHLOG_BUFFER_H_
