#ifndef ZDV_BENCH_SCREEN_VARIANTS_H_
#define ZDV_BENCH_SCREEN_VARIANTS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/root_painter.h"

// Variants of one test screen, so that a benchmark can make every grab differ from the
// previous one: the content itself, and the same content with its bottom or its top text line
// in inverted colours. A grab that compares itself with the previous one finds a bottom change
// only at the end; a digest that resumes above the first changed row has all of the screen to
// digest after a top change. Holds the RGB bytes of each and their digest texts.
class ScreenVariants {
 public:
  enum Variant { kUnchanged = 0, kBottomLineInverted = 1, kTopLineInverted = 2 };
  static constexpr int kCount = 3;

  ScreenVariants(ScreenContent content, int width, int height);

  ScreenContent content() const { return content_; }
  const std::vector<uint8_t>& rgb(int variant) const { return variants[variant].rgb; }
  // "0x" and 32 lowercase hexadecimal digits: what the launcher reports for that screen.
  const std::string& digest(int variant) const { return variants[variant].digest; }

 private:
  struct Screen {
    std::vector<uint8_t> rgb;
    std::string digest;
  };
  ScreenContent content_;
  Screen variants[kCount];
};

#endif  // ZDV_BENCH_SCREEN_VARIANTS_H_
