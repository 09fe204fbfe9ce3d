/*
 * Builds a target program's path, reading the environment afresh on every call.
 */
#include "tests/support/target_path.h"

#include <cstdlib>

std::string TargetPath(const std::string& name) {
  const char* dir = std::getenv("ZDV_TARGETS_DIR");
  return std::string(dir != nullptr && *dir != '\0' ? dir : ZDV_BUILD_TARGETS_DIR) + "/" + name;
}
