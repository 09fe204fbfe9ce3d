#ifndef ZDV_PROCESS_CRASH_PROC_FILES_H_
#define ZDV_PROCESS_CRASH_PROC_FILES_H_

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

// Reading the small text files and folders of /proc.

// The first limit bytes of the file at path; empty when it cannot be opened. *openError, when
// given, is set to the errno of opening it, or 0.
std::string ReadProcFile(const std::string& path, size_t limit, int* openError = nullptr);

// The value of the field name ("State", "CapEff") of a /proc status text, without the tab
// after its colon; empty when there is none.
std::string ProcStatusField(const std::string& text, const std::string& name);

// The numeric entries of a /proc folder, in the order the folder lists them: the processes of
// /proc, the threads of a task folder; empty when it cannot be read.
std::vector<pid_t> NumericEntries(const std::string& path);

#endif  // ZDV_PROCESS_CRASH_PROC_FILES_H_
