#ifndef ZDV_TESTS_SUPPORT_XWD_DUMP_H_
#define ZDV_TESTS_SUPPORT_XWD_DUMP_H_

#include <cstdint>
#include <string>
#include <vector>

// The root window of a display as the stock `xwd -root` dumps it, decoded into 8-bit red,
// green, blue by this reader's own rule, independent of the launcher's conversion: a TrueColor
// or DirectColor pixel by the dump's masks (a channel of fewer than 8 bits repeated from its
// top until 8 are filled, one of more than 8 cut to its top 8), an indexed one through the
// colours the dump carries (the top 8 bits of each 16-bit intensity).
struct XwdDump {
  int width = 0;
  int height = 0;
  int depth = 0;
  int visualClass = -1;  // X's numbering: 3 PseudoColor, 4 TrueColor, 5 DirectColor
  uint32_t redMask = 0, greenMask = 0, blueMask = 0;
  std::vector<uint8_t> rgb;  // width * height * 3
};

// Runs xwd on display (bounded) and decodes its output; false, with *error saying why, when
// xwd is missing or failed or its file cannot be decoded.
bool DumpRootWithXwd(const std::string& display, XwdDump* dump, std::string* error);

// Decodes an xwd file (version 7, ZPixmap); false when it is not one.
bool DecodeXwd(const std::string& file, XwdDump* dump);

#endif  // ZDV_TESTS_SUPPORT_XWD_DUMP_H_
