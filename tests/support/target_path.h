#ifndef ZDV_TESTS_SUPPORT_TARGET_PATH_H_
#define ZDV_TESTS_SUPPORT_TARGET_PATH_H_

#include <string>

// The path of the test target program name ("process_sleep", "crashlog_registers_target"):
// in the directory that ZDV_TARGETS_DIR names when it is set and not empty, else in the build
// tree's targets directory.
std::string TargetPath(const std::string& name);

#endif  // ZDV_TESTS_SUPPORT_TARGET_PATH_H_
