#ifndef ZDV_TESTS_SUPPORT_SCREEN_RESIZER_H_
#define ZDV_TESTS_SUPPORT_SCREEN_RESIZER_H_

#include <string>

// Gives the screen of display the size width x height through RandR, as `xrandr --fb` does it
// (bounded), and checks what a new connection sees. False, with *error saying why, when xrandr
// could not be run or the root window did not take that size (a server without RandR, or one
// that allows no screen that large).
bool ResizeScreen(const std::string& display, int width, int height, std::string* error);

#endif  // ZDV_TESTS_SUPPORT_SCREEN_RESIZER_H_
