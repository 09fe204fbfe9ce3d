/*
 * Picks the display name to open; displayOption must outlive the result.
 */
#include "capture/display_name.h"

#include <cstdlib>

const char* ChooseDisplayName(const std::string& displayOption) {
  if (!displayOption.empty()) return displayOption.c_str();
  return std::getenv("DISPLAY");
}
