#ifndef ZDV_CAPTURE_PIXEL_FORMAT_H_
#define ZDV_CAPTURE_PIXEL_FORMAT_H_

#include <cstdint>
#include <string>
#include <vector>

// How the pixel values of a screen's images become red, green and blue bytes: by the visual's
// channel masks (TrueColor, DirectColor), or through a table of colours (the colormap of an
// indexed visual: PseudoColor, StaticColor, GrayScale, StaticGray).
//
// A masked channel is scaled to 8 bits as the 16-bit screens have always been: fewer than 8
// bits are repeated from their top down until 8 are filled (5 bits abcde give abcdeabc, 6 bits
// abcdef give abcdefab, 1 bit gives 0 or 255); 8 bits stay as they are; more than 8 keep their
// top 8 (a 10-bit channel of a depth-30 screen drops its low 2 bits). A colormap entry keeps
// the top 8 bits of each 16-bit intensity. Immutable once made; any thread may read it.
class PixelFormat {
 public:
  // One channel of a masked format: its 8-bit value is levels[(pixel >> shift) & mask].
  struct Channel {
    int shift = 0;
    uint32_t mask = 0;  // at most 0xff
    uint8_t levels[256] = {};
    uint8_t of(uint32_t pixel) const { return levels[(pixel >> shift) & mask]; }
    // Whether the channel is the whole byte `byte` (0 the lowest) of the pixel value.
    bool isByte(int byte) const { return mask == 0xff && shift == 8 * byte; }
  };

  // A format no image can be converted by; description says why.
  explicit PixelFormat(std::string description = "no visual");
  // By channel masks; not convertible unless each is one run of bits within 32 and no two
  // overlap.
  static PixelFormat FromMasks(uint64_t red, uint64_t green, uint64_t blue,
                               std::string description);
  // Through a table of 2^depth colours, 0xRRGGBB each, one per pixel value; not convertible
  // when colors has another size or depth is above kMaxIndexedDepth.
  static PixelFormat FromColors(int depth, std::vector<uint32_t> colors, std::string description);

  // The deepest indexed visual converted: its table is 2^depth entries.
  static constexpr int kMaxIndexedDepth = 16;

  bool convertible() const { return kind != Kind::kNone; }
  bool indexed() const { return kind == Kind::kIndexed; }
  // The visual, for a warning that names it.
  const std::string& description() const { return name; }

  // REQUIRES: convertible() and !indexed().
  const Channel& red() const { return channels[0]; }
  const Channel& green() const { return channels[1]; }
  const Channel& blue() const { return channels[2]; }
  // REQUIRES: indexed(). The colour of pixel, whose bits above the depth are ignored.
  uint32_t color(uint32_t pixel) const { return colors[pixel & indexMask]; }

 private:
  enum class Kind { kNone, kMasks, kIndexed };

  Kind kind = Kind::kNone;
  std::string name;
  Channel channels[3];
  std::vector<uint32_t> colors;
  uint32_t indexMask = 0;
};

#endif  // ZDV_CAPTURE_PIXEL_FORMAT_H_
