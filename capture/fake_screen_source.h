#ifndef ZDV_CAPTURE_FAKE_SCREEN_SOURCE_H_
#define ZDV_CAPTURE_FAKE_SCREEN_SOURCE_H_

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "capture/screen_source.h"

// A screen held in memory as a ZPixmap image (no server involved), for tests of what reads the
// screen. Whoever owns the source, the test keeps a plain pointer to change the screen between
// fetches and to count them.
class FakeScreenSource : public ScreenSource {
 public:
  struct Format {
    int depth = 24;
    int bitsPerPixel = 0;  // 0: 8, 16 or 32, whichever holds the depth
    bool msbFirst = false;
    int paddingBytes = 0;  // at the end of each row
    // Channel masks; all 0: the RGB masks usual at depths 15, 16, 24, 30 and 32.
    uint64_t redMask = 0, greenMask = 0, blueMask = 0;
    // When not empty: an indexed screen showing these colours (0xRRGGBB), one per pixel value.
    std::vector<uint32_t> colors;
  };

  // A black screen.
  FakeScreenSource(int width, int height, const Format& format);
  FakeScreenSource(int width, int height) : FakeScreenSource(width, height, Format()) {}
  ~FakeScreenSource() override;
  FakeScreenSource(const FakeScreenSource&) = delete;
  FakeScreenSource& operator=(const FakeScreenSource&) = delete;

  uint64_t width() const override { return fetchedWidth; }
  uint64_t height() const override { return fetchedHeight; }
  // The screen as it is now, at the size it has now; null while refusing and once lost.
  const XImage* fetch() override;
  // Records the most bytes it could have given back since the last fetch.
  void discard() override { release(UINT64_MAX, UINT64_MAX); }
  void release(uint64_t wanted, uint64_t converted) override {
    const uint64_t bytes = std::min(wanted, converted);
    uint64_t held = released.load();
    while (held < bytes && !released.compare_exchange_weak(held, bytes)) {
    }
  }
  const PixelFormat& pixelFormat() const override { return pixelFormat_; }
  bool lost() const override { return lost_; }
  bool unanswered() const override { return unanswered_; }

  // Shows rgb (width * height * 3 bytes, red, green, blue). REQUIRES: depth 24 or 32, usual
  // masks.
  void paint(const std::vector<uint8_t>& rgb);
  void fill(unsigned long pixel);
  // Fills the image's bytes with random ones.
  void randomize(uint32_t seed);
  unsigned long pixel(int x, int y) const;
  void setPixel(int x, int y, unsigned long value);
  // Gives the screen another size, black, as if it had been resized: the next fetch tells it.
  void resize(int width, int height);
  // While set, fetches give no image, as a server that refuses the request.
  void refuse(bool refusing) { refusing_ = refusing; }
  // From now on the source is lost, as when its server ends.
  void lose() { lost_ = true; }
  // From now on the source is lost as one whose server stopped answering is given up.
  void stopAnswering() { lost_ = unanswered_ = true; }

  int fetches = 0;
  // Since the last fetch. Atomic: a session's PNG workers give memory back while the test that
  // owns the source may fetch from it to see what the screen shows.
  std::atomic<uint64_t> released{0};

 private:
  std::vector<uint8_t> bytes;
  Format format;
  std::unique_ptr<XImage> image;
  uint64_t fetchedWidth;  // of the screen at the last fetch, or when made
  uint64_t fetchedHeight;
  PixelFormat pixelFormat_;
  bool refusing_ = false;
  bool lost_ = false;
  bool unanswered_ = false;
};

#endif  // ZDV_CAPTURE_FAKE_SCREEN_SOURCE_H_
