#ifndef ZDV_LOG_LOG_OUTPUT_H_
#define ZDV_LOG_LOG_OUTPUT_H_

#include <cstdint>
#include <string>
#include <vector>

// A further destination for the Logger's entries, beside the line buffer, the console and the
// file. The Logger calls write for every entry at or above its threshold, with its mutex held,
// so an output needs no lock of its own.
class LogOutput {
 public:
  virtual ~LogOutput() = default;
  // line is the entry as the driver gets it: the level's tag followed by the message.
  virtual void write(int32_t level, const std::string& line) = 0;
  // An entry with fields of its own ("NAME=value") for an output that keeps fields (the
  // journal); the others take the line alone.
  virtual void write(int32_t level, const std::string& line,
                     const std::vector<std::string>& fields) {
    (void)fields;
    write(level, line);
  }
};

#endif  // ZDV_LOG_LOG_OUTPUT_H_
