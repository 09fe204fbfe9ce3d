/*
 * Checks the validator and the sanitiser against each other and against an independent encoder. A
 * table fixes how many replacements each kind of damage gives, then two exhaustive loops cover all
 * code points and all two-byte strings. The link throughout is that text is valid exactly when
 * sanitising leaves it unchanged.
 */
#include "log/valid_utf8.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

const std::string kR = "\xEF\xBF\xBD";  // U+FFFD

// A textbook encoder, to hold the sanitiser against.
std::string Encode(uint32_t c) {
  // Surrogates and values above U+10FFFF are encoded by the same arithmetic, not refused, as the
  // tests need such ill-formed input.
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    // U+20AC, for example, gives E2 (0xE0 | 2), 82 (0x80 | 2) and AC (0x80 | 0x2C).
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    // 0x110000 gives F4 90 80 80, whose second byte is just past the 8F allowed after F4.
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

TEST(ValidUtf8Test, EachMaximalIllFormedPartBecomesOneReplacement) {
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  // A cut-off but possible start such as E2 82 is one part and gives one replacement. In E0 80 AF
  // the 80 can't follow E0, so each byte stands alone and gives three. Literals are split before
  // "b" and "def" because a hex escape would take those letters as further digits.
  const Case cases[] = {
      {"empty", "", ""},
      {"ASCII with controls", "plain\tASCII\n\x01", "plain\tASCII\n\x01"},
      {"two bytes", "caf\xC3\xA9", "caf\xC3\xA9"},
      {"three bytes", "\xE2\x82\xAC", "\xE2\x82\xAC"},
      {"four bytes", "\xF0\x9F\x98\x80!", "\xF0\x9F\x98\x80!"},
      {"U+10FFFF", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
      {"around the surrogates", "\xED\x9F\xBF\xEE\x80\x80", "\xED\x9F\xBF\xEE\x80\x80"},
      {"U+FFFD itself", kR, kR},
      {"bytes that start nothing", "box\xFF\xFE", "box" + kR + kR},
      {"overlong two bytes", "\xC0\xAF", kR + kR},
      {"overlong C1", "\xC1\xBF", kR + kR},
      {"overlong three bytes", "\xE0\x80\xAF", kR + kR + kR},
      {"overlong four bytes", "\xF0\x80\x80\xAF", kR + kR + kR + kR},
      {"high surrogate", "\xED\xA0\x80", kR + kR + kR},
      {"low surrogate", "\xED\xBF\xBF", kR + kR + kR},
      {"above U+10FFFF", "\xF4\x90\x80\x80", kR + kR + kR + kR},
      {"lead F5", "\xF5\x80\x80\x80", kR + kR + kR + kR},
      {"four bytes cut short at the end", "\xF0\x9F\x98", kR},
      {"four bytes cut short inside",
       "a\xF0\x9F\x98"
       "b",
       "a" + kR + "b"},
      {"three bytes cut short", "\xE2\x82", kR},
      {"two bytes cut short", "\xC3", kR},
      {"lone trailing bytes", "\x80\x80\x80", kR + kR + kR},
      {"cut short, then whole", "\xE2\x82\xE2\x82\xAC", kR + "\xE2\x82\xAC"},
      {"past a run of ASCII words",
       "0123456789abc\xFF"
       "def",
       "0123456789abc" + kR + "def"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ValidUtf8(c.text), c.expected);
    EXPECT_EQ(IsValidUtf8(c.text), c.text == c.expected);
  }
}

TEST(ValidUtf8Test, EveryScalarValueIsValidAndEverySurrogateIsNot) {
  for (uint32_t c = 0; c <= 0x10FFFF; ++c) {
    const std::string encoded = Encode(c);
    const bool surrogate = c >= 0xD800 && c <= 0xDFFF;
    // Fails when a surrogate is accepted or any other code point refused. FAIL leaves the test at
    // the first mismatch.
    if (IsValidUtf8(encoded) == surrogate) FAIL() << "U+" << std::hex << c;
  }
  // Beyond the last one.
  EXPECT_FALSE(IsValidUtf8(Encode(0x110000)));
}

TEST(ValidUtf8Test, WhatComesOutIsValidAndValidTextStays) {
  for (uint32_t pair = 0; pair < 0x10000; ++pair) {
    // The braces build a string of exactly two bytes, so zero bytes are kept as well.
    const std::string text = {static_cast<char>(pair >> 8), static_cast<char>(pair & 0xFF)};
    const std::string valid = ValidUtf8(text);
    // Sanitised text must pass the validator, and it may equal the input only when the input was
    // valid.
    if (!IsValidUtf8(valid) || IsValidUtf8(text) != (valid == text)) {
      FAIL() << std::hex << pair;
    }
  }
}

}  // namespace
