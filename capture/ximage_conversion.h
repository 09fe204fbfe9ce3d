#ifndef ZDV_CAPTURE_XIMAGE_CONVERSION_H_
#define ZDV_CAPTURE_XIMAGE_CONVERSION_H_

#include <cstdint>

#include "capture/pixel_format.h"

// Xlib's image type; Xlib's macros stay out of this header.
typedef struct _XImage XImage;

// Turning a ZPixmap XImage into red, green, blue bytes: each pixel value, as XGetPixel reads it
// in the image's byte order, becomes a colour by format (its masks or its colour table).
// REQUIRES: format.convertible(). rgb must hold width * height * 3 bytes.

// Reads every pixel through XGetPixel: works for every pixel layout.
void ConvertXImagePerPixel(const XImage& image, const PixelFormat& format, uint8_t* rgb);

// Same bytes as ConvertXImagePerPixel; reads the image data directly when pixels are 8, 16, 24
// or 32 bits, and copies bytes when each channel is a whole byte of a 32-bit pixel.
void ConvertXImage(const XImage& image, const PixelFormat& format, uint8_t* rgb);

// ConvertXImage for rows [firstRow, firstRow + rowCount) only; rgb still points at row 0.
void ConvertXImageRows(const XImage& image, const PixelFormat& format, int firstRow, int rowCount,
                       uint8_t* rgb);

// For rgb holding the converted pixels of an earlier image of the same size and layout:
// converts rows from the top, comparing each with the row rgb holds, up to and including the
// first that differs, and returns how many rows it converted. *changed tells whether one
// differed; when none did, every row is converted and rgb is unchanged.
int ConvertXImageUntilChanged(const XImage& image, const PixelFormat& format, uint8_t* rgb,
                              bool* changed);

#endif  // ZDV_CAPTURE_XIMAGE_CONVERSION_H_
