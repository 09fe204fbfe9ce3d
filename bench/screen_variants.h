#ifndef ZDV_BENCH_SCREEN_VARIANTS_H_
#define ZDV_BENCH_SCREEN_VARIANTS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/root_painter.h"

// Two variants of one test screen, so that a benchmark can make every grab differ from the
// previous one: variant 0 is the content itself, variant 1 the same content with its bottom
// text line in inverted colours. The change sits at the bottom so that a grab which compares
// itself with the previous one finds it only at the end. Holds the RGB bytes of both and
// their digest texts.
class ScreenVariants {
 public:
  static constexpr int kCount = 2;

  ScreenVariants(ScreenContent content, int width, int height);

  ScreenContent content() const { return content_; }
  const std::vector<uint8_t>& rgb(int variant) const { return variants[variant].rgb; }
  // "0x" and 32 lowercase hexadecimal digits: what the launcher reports for that screen.
  const std::string& digest(int variant) const { return variants[variant].digest; }

 private:
  struct Variant {
    std::vector<uint8_t> rgb;
    std::string digest;
  };
  ScreenContent content_;
  Variant variants[kCount];
};

#endif  // ZDV_BENCH_SCREEN_VARIANTS_H_
