#ifndef ZDV_PROCESS_CRASH_SOURCE_LINE_TEXT_H_
#define ZDV_PROCESS_CRASH_SOURCE_LINE_TEXT_H_

#include <string>

// The text of line number (from 1) of the regular file at path, without its line end and the
// blanks that indent it, into *text; false when the file cannot be read as one or has no such
// line within its first 16 MiB. The path comes from the target's debug information: a FIFO or
// a device never holds the crash report up, and a huge file is not read through.
bool ReadSourceLineText(const std::string& path, int number, std::string* text);

#endif  // ZDV_PROCESS_CRASH_SOURCE_LINE_TEXT_H_
