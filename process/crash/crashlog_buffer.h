#ifndef ZDV_PROCESS_CRASH_CRASHLOG_BUFFER_H_
#define ZDV_PROCESS_CRASH_CRASHLOG_BUFFER_H_

#include <cstdint>
#include <memory>

// A growable byte buffer that holds one crash log: the text without a terminating zero.
// Not thread safe; one thread fills it, and its owner reads it afterwards.
class CrashlogBuffer {
 public:
  // What the text ends with when memory ran out: a piece that found no room is dropped, this
  // mark takes its place, and nothing is appended after it.
  static constexpr char kCutMark[] = "\n[out of memory: the crash log ends here]\n";
  static constexpr uint64_t kCutMarkLength = sizeof(kCutMark) - 1;

  explicit CrashlogBuffer(uint64_t capacity = 1024);
  virtual ~CrashlogBuffer();
  CrashlogBuffer(const CrashlogBuffer&) = delete;
  CrashlogBuffer& operator=(const CrashlogBuffer&) = delete;

  // Appends count bytes. When they do not fit, the capacity at least doubles, so a log of n
  // bytes costs O(n) copying. If memory runs out the text ends with kCutMark.
  void append(const char* bytes, uint64_t count);

  const char* data() const { return bytes.get(); }
  uint64_t length() const { return used; }
  // What the text may fill before the buffer grows; the cut mark's room is kept beyond it.
  uint64_t capacity() const { return allocated; }

 protected:
  // Room for count bytes, or null when there is none; every growth asks here.
  virtual std::unique_ptr<char[]> allocate(uint64_t count);

 private:
  std::unique_ptr<char[]> bytes;
  uint64_t allocated;
  uint64_t used = 0;
  bool cut = false;
};

#endif  // ZDV_PROCESS_CRASH_CRASHLOG_BUFFER_H_
