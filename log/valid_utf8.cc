#include "log/valid_utf8.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

// The bytes from at that are all below 0x80.
size_t AsciiRun(const uint8_t* at, size_t left) {
  size_t run = 0;
  for (; run + 8 <= left; run += 8) {
    uint64_t word;
    std::memcpy(&word, at + run, 8);
    if ((word & 0x8080808080808080ull) != 0) break;
  }
  while (run < left && at[run] < 0x80) ++run;
  return run;
}

// Judges the sequence that starts at at (left > 0 bytes remain). True when it is well formed;
// *length is then its length, else the length of its maximal ill-formed part (at least 1).
bool SequenceAt(const uint8_t* at, size_t left, size_t* length) {
  const uint8_t lead = at[0];
  size_t trailing = 0;
  // The range of the first trailing byte, which rules out overlong forms, surrogates and
  // code points above U+10FFFF; the later ones are always 0x80 to 0xBF.
  uint8_t low = 0x80;
  uint8_t high = 0xBF;
  if (lead < 0x80) {
    *length = 1;
    return true;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    trailing = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    trailing = 2;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    trailing = 3;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    *length = 1;  // a trailing byte, C0, C1 or F5 to FF: starts nothing
    return false;
  }
  size_t taken = 1;
  while (taken <= trailing && taken < left && at[taken] >= low && at[taken] <= high) {
    ++taken;
    low = 0x80;
    high = 0xBF;
  }
  *length = taken;
  return taken == trailing + 1;
}

}  // namespace

bool IsValidUtf8(const std::string& text) {
  const auto* at = reinterpret_cast<const uint8_t*>(text.data());
  size_t left = text.size();
  while (left != 0) {
    const size_t run = AsciiRun(at, left);
    at += run;
    left -= run;
    if (left == 0) break;
    size_t length = 0;
    if (!SequenceAt(at, left, &length)) return false;
    at += length;
    left -= length;
  }
  return true;
}

std::string ValidUtf8(const std::string& text) {
  std::string valid;
  valid.reserve(text.size());
  const auto* at = reinterpret_cast<const uint8_t*>(text.data());
  size_t left = text.size();
  while (left != 0) {
    size_t length = AsciiRun(at, left);
    if (length == 0 && !SequenceAt(at, left, &length)) {
      valid += kReplacement;
    } else {
      valid.append(reinterpret_cast<const char*>(at), length);
    }
    at += length;
    left -= length;
  }
  return valid;
}
