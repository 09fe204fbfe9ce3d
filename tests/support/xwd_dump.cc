/*
 * Runs the stock xwd into a scratch file, reads that file back and turns it into rows of 8-bit RGB
 * triples. DumpRootWithXwd handles the process and its errors, then hands the bytes to DecodeXwd,
 * which can also be used alone. Decoding checks the header first, then collects the colour table,
 * then walks the pixels from top left. What the dump holds is meaningful only after a true result,
 * since its header fields are filled in before the last length check.
 */
#include "tests/support/xwd_dump.h"

#include <map>

#include "tests/support/child_process.h"
#include "tests/support/scratch_dir.h"

namespace {

constexpr int kHeaderWords = 25;
constexpr int kColorBytes = 12;  // pixel (4), red, green, blue (2 each), flags, pad

// xwd writes its header and colours big-endian whatever the machine.
uint32_t BigEndian32(const std::string& file, size_t at) {
  // The cast keeps a byte of 0x80 or more from being sign-extended over the bits already gathered
  // where char is signed.
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value = (value << 8) | static_cast<uint8_t>(file[at + i]);
  return value;
}

uint32_t BigEndian16(const std::string& file, size_t at) {
  return (uint32_t{static_cast<uint8_t>(file[at])} << 8) | static_cast<uint8_t>(file[at + 1]);
}

// A channel's bits widened or cut to 8, as the header comment says.
uint8_t ChannelByte(uint32_t pixel, uint32_t mask) {
  if (mask == 0) return 0;
  // Ends because the mask is nonzero. For mask 0x07E0, low becomes 5 and bits 6.
  int low = 0;
  while (((mask >> low) & 1) == 0) ++low;
  // The bound stops at a mask that reaches bit 31; shifting by 32 would be undefined.
  int bits = 0;
  while (low + bits < 32 && ((mask >> (low + bits)) & 1) != 0) ++bits;
  const uint32_t value = (pixel & mask) >> low;
  if (bits >= 8) return static_cast<uint8_t>(value >> (bits - 8));
  // Bit i of the result (7 the top) is bit (bits - 1 - (7 - i) % bits) of the value.
  uint8_t widened = 0;
  // For the 5-bit value 10110, results 7 to 3 copy it whole and 2 to 0 take its top three bits
  // again: 10110101.
  for (int i = 0; i < 8; ++i) {
    const int from = bits - 1 - (7 - i) % bits;
    widened |= static_cast<uint8_t>(((value >> from) & 1) << i);
  }
  return widened;
}

}  // namespace

bool DecodeXwd(const std::string& file, XwdDump* dump) {
  if (file.size() < kHeaderWords * sizeof(uint32_t)) return false;
  uint32_t h[kHeaderWords];
  for (int i = 0; i < kHeaderWords; ++i) h[i] = BigEndian32(file, static_cast<size_t>(i) * 4);
  const uint32_t headerSize = h[0], version = h[1], format = h[2];
  const uint32_t byteOrder = h[7], bitsPerPixel = h[11], bytesPerLine = h[12];
  const uint32_t colorCount = h[19];
  if (version != 7 || format != 2 /* ZPixmap */ || headerSize < kHeaderWords * 4) return false;
  if (bitsPerPixel != 8 && bitsPerPixel != 16 && bitsPerPixel != 24 && bitsPerPixel != 32) {
    return false;
  }
  dump->width = static_cast<int>(h[4]);
  dump->height = static_cast<int>(h[5]);
  dump->depth = static_cast<int>(h[3]);
  dump->visualClass = static_cast<int>(h[13]);
  dump->redMask = h[14];
  dump->greenMask = h[15];
  dump->blueMask = h[16];
  // The colours start where the header says it ends, which may lie past the 25 words read here.
  const size_t colorsAt = headerSize;
  const size_t pixelsAt = colorsAt + size_t{colorCount} * kColorBytes;
  if (file.size() < pixelsAt + size_t{bytesPerLine} * dump->height) return false;
  std::map<uint32_t, uint32_t> colors;
  for (uint32_t i = 0; i < colorCount; ++i) {
    const size_t at = colorsAt + size_t{i} * kColorBytes;
    // Keyed by pixel value, not by position; a repeated pixel keeps its last entry. An intensity
    // of 0xABCD gives 0xAB.
    colors[BigEndian32(file, at)] = (BigEndian16(file, at + 4) >> 8 << 16) |
                                    (BigEndian16(file, at + 6) >> 8 << 8) |
                                    (BigEndian16(file, at + 8) >> 8);
  }
  const bool indexed = dump->visualClass < 4;
  const int bytes = static_cast<int>(bitsPerPixel / 8);
  dump->rgb.clear();
  for (int y = 0; y < dump->height; ++y) {
    for (int x = 0; x < dump->width; ++x) {
      // Rows are bytesPerLine apart, so padding at the end of a row is skipped.
      const size_t at = pixelsAt + size_t{bytesPerLine} * y + static_cast<size_t>(x) * bytes;
      uint32_t pixel = 0;
      for (int i = 0; i < bytes; ++i) {
        const uint32_t byte = static_cast<uint8_t>(file[at + i]);
        // Pixels follow the byte order named in the header, unlike the header itself: bytes 12 34
        // are 0x1234 MSBFirst, otherwise 0x3412.
        pixel |= byte << (8 * (byteOrder == 1 /* MSBFirst */ ? bytes - 1 - i : i));
      }
      if (indexed) {
        // A pixel without a table entry becomes black.
        const uint32_t color = colors.count(pixel) != 0 ? colors[pixel] : 0;
        dump->rgb.insert(dump->rgb.end(),
                         {static_cast<uint8_t>(color >> 16), static_cast<uint8_t>(color >> 8),
                          static_cast<uint8_t>(color)});
      } else {
        dump->rgb.insert(dump->rgb.end(),
                         {ChannelByte(pixel, dump->redMask), ChannelByte(pixel, dump->greenMask),
                          ChannelByte(pixel, dump->blueMask)});
      }
    }
  }
  return true;
}

bool DumpRootWithXwd(const std::string& display, XwdDump* dump, std::string* error) {
  ScratchDir scratch;
  if (!scratch.made()) {
    *error = "no scratch directory";
    return false;
  }
  const std::string path = scratch.file("root.xwd");
  ChildProcess xwd({"xwd", "-root", "-silent", "-display", display, "-out", path},
                   ChildProcess::Inherited());
  const int status = xwd.waitForExit(20000);
  if (status != 0) {
    *error = "xwd ended with status " + std::to_string(status) + ": " + xwd.standardError();
    return false;
  }
  const std::string file = ReadFile(path);
  if (!DecodeXwd(file, dump)) {
    *error = "cannot decode the xwd file of " + std::to_string(file.size()) + " bytes";
    return false;
  }
  return true;
}
