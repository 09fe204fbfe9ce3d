#ifndef ZDV_CAPTURE_DISPLAY_NAME_H_
#define ZDV_CAPTURE_DISPLAY_NAME_H_

#include <string>

// The X11 display to capture: displayOption (the -display value) when it is not empty, else
// the DISPLAY environment variable, which counts even when empty. Null when neither is there.
// The result points into displayOption or the environment and is not copied.
const char* ChooseDisplayName(const std::string& displayOption);

#endif  // ZDV_CAPTURE_DISPLAY_NAME_H_
