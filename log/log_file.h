#ifndef ZDV_LOG_LOG_FILE_H_
#define ZDV_LOG_LOG_FILE_H_

#include <string>

// The log file of -log, opened afresh for every entry so that a rotated or deleted file is
// picked up again. Each call returns 0, or the errno of the call that failed.

// Appends line and a newline to the file at path, creating it when it does not exist.
int AppendLogLine(const std::string& path, const std::string& line);

// Whether lines can be appended to the file at path, without writing any: opens it as
// AppendLogLine does (creating it) and writes nothing, which a device that takes no bytes,
// such as /dev/full, refuses already.
int CheckLogFile(const std::string& path);

#endif  // ZDV_LOG_LOG_FILE_H_
