/*
 * Decodes a PNG from memory through libpng's simplified API, which converts the pixels to packed
 * RGB, and reads three header fields straight from the file bytes.
 */
#include "tests/support/png_decode.h"

#include <png.h>

#include <cstring>

bool DecodePng(const uint8_t* bytes, size_t size, DecodedPng* decoded) {
  png_image image;
  std::memset(&image, 0, sizeof(image));
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes, size)) return false;
  image.format = PNG_FORMAT_RGB;
  decoded->width = image.width;
  // Signature, chunk length and chunk type take 8 + 4 + 4 bytes, so IHDR's data starts at 16.
  decoded->height = image.height;
  // The header opens the file after the signature; begin_read has checked both.
  const uint8_t* header = bytes + 16;
  decoded->bitDepth = header[8];
  decoded->colorType = header[9];
  decoded->interlace = header[12];
  decoded->rgb.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, decoded->rgb.data(), 0, nullptr)) {
    png_image_free(&image);
    return false;
  }
  return true;
}
