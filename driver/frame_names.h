#ifndef ZDV_DRIVER_FRAME_NAMES_H_
#define ZDV_DRIVER_FRAME_NAMES_H_

#include <string>

// The names of the frame header codes, for people: "SCREENSHOT", "RESPONSE_ERROR". A code
// without a name reads as its number in brackets.
std::string MessageTypeName(int type);
std::string MessageKindName(int kind);

#endif  // ZDV_DRIVER_FRAME_NAMES_H_
