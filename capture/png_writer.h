#ifndef ZDV_CAPTURE_PNG_WRITER_H_
#define ZDV_CAPTURE_PNG_WRITER_H_

#include <cstdint>
#include <string>

#include "capture/pixel_view.h"

// The warning a failed write logs.
inline constexpr char kPngFailure[] = "Ouch! Error in libpng!";

// Encodes a whole image as PNG at once (a PngStream given every row), holding the bytes. The
// viewed pixels must stay alive and unchanged while a write runs. Not thread-safe.
class PngWriter {
 public:
  explicit PngWriter(PixelView image);
  virtual ~PngWriter();
  PngWriter(const PngWriter&) = delete;
  PngWriter& operator=(const PngWriter&) = delete;

  // True when buffer() holds a complete PNG file; a failure logs kPngFailure at WARNING.
  bool write();

  // The PNG bytes, valid after a successful write and owned by this writer.
  const uint8_t* buffer() const { return reinterpret_cast<const uint8_t*>(bytes.data()); }
  uint64_t size() const { return bytes.size(); }

  // Hands the PNG bytes of a successful write to the caller without copying them; the writer
  // then holds none (size() is 0).
  std::string releaseBytes();

 private:
  PixelView image;
  std::string bytes;
};

#endif  // ZDV_CAPTURE_PNG_WRITER_H_
