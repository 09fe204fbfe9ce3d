#ifndef ZDV_CAPTURE_PNG_WRITER_H_
#define ZDV_CAPTURE_PNG_WRITER_H_

#include <cstdint>

class RgbImage;

// Encodes one RgbImage as an 8-bit RGB PNG held in memory. The image must outlive the writer
// (the image owns it).
class PngWriter {
 public:
  explicit PngWriter(const RgbImage& image);
  virtual ~PngWriter();
  PngWriter(const PngWriter&) = delete;
  PngWriter& operator=(const PngWriter&) = delete;

  // Encodes the whole image. compression: 0 fastest (what screenshots use), 1 middle, 2 best,
  // anything else the encoder's default. True when buffer() holds a complete PNG file.
  bool write(int compression);

  const uint8_t* buffer() const;
  uint64_t size() const;
};

#endif  // ZDV_CAPTURE_PNG_WRITER_H_
