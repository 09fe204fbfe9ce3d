#ifndef ZDV_BENCH_TERMINAL_DESKTOP_H_
#define ZDV_BENCH_TERMINAL_DESKTOP_H_

#include <cstdint>
#include <string>
#include <vector>

// A desktop of four terminal windows, two by two, on a flat background: source code in a
// bitmap font, a hex dump, columns of numbers and a coloured directory listing in a smoothed
// one, each window with its title bar and frame. The same bytes on every run. Its variants
// differ only in the background's colour, so that showing them in turn repaints the whole
// background: every grab then differs from the one before from its first row on, and a digest
// has the whole frame to take, while the windows stay as they were.
class TerminalDesktop {
 public:
  static constexpr int kCount = 2;

  TerminalDesktop(int width, int height);

  // Three bytes per pixel (red, green, blue), rows without gaps.
  const std::vector<uint8_t>& rgb(int variant) const { return variants[variant].rgb; }
  // "0x" and 32 lowercase hexadecimal digits: what the launcher reports for that screen.
  const std::string& digest(int variant) const { return variants[variant].digest; }

 private:
  struct Screen {
    std::vector<uint8_t> rgb;
    std::string digest;
  };
  Screen variants[kCount];
};

#endif  // ZDV_BENCH_TERMINAL_DESKTOP_H_
