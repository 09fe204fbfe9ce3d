#ifndef ZDV_LOG_VALID_UTF8_H_
#define ZDV_LOG_VALID_UTF8_H_

#include <string>

// Whether text is well-formed UTF-8: no overlong forms, no surrogates, nothing above
// U+10FFFF, no sequence cut short. ASCII is checked eight bytes at a time.
bool IsValidUtf8(const std::string& text);

// text with each maximal ill-formed subsequence (a byte that starts no sequence, or the start
// of a sequence up to the byte that breaks it off) replaced by U+FFFD, the replacement that
// Unicode recommends and strict decoders apply. Well-formed text comes back byte for byte.
std::string ValidUtf8(const std::string& text);

#endif  // ZDV_LOG_VALID_UTF8_H_
