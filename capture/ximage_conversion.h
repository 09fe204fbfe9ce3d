#ifndef ZDV_CAPTURE_XIMAGE_CONVERSION_H_
#define ZDV_CAPTURE_XIMAGE_CONVERSION_H_

#include <cstdint>

// Xlib's image type; Xlib's macros stay out of this header.
typedef struct _XImage XImage;

// Turning a ZPixmap XImage into red, green, blue bytes, chosen by the image's depth and byte
// order (its colour masks are not consulted):
//   depth 24/32: R, G, B are bits 16-23, 8-15, 0-7 of the pixel value, after swapping all
//                four bytes of the value when the image is MSBFirst;
//   depth 16:    5-6-5 bits widened to 8 by repeating their top bits, after swapping the two
//                low bytes of the value when the image is MSBFirst.
// Any other depth leaves rgb untouched. rgb must hold width * height * 3 bytes.

// Reads every pixel through XGetPixel: works for every pixel layout.
void ConvertXImagePerPixel(const XImage& image, uint8_t* rgb);

// Same bytes as ConvertXImagePerPixel; reads the image data directly when the layout is the
// common 32 bits per pixel with depth 24 or 32.
void ConvertXImage(const XImage& image, uint8_t* rgb);

// ConvertXImage for rows [firstRow, firstRow + rowCount) only; rgb still points at row 0.
void ConvertXImageRows(const XImage& image, int firstRow, int rowCount, uint8_t* rgb);

// For rgb holding the converted pixels of an earlier image of the same size and layout:
// converts rows from the top, comparing each with the row rgb holds, up to and including the
// first that differs, and returns how many rows it converted. *changed tells whether one
// differed; when none did, every row is converted and rgb is unchanged.
int ConvertXImageUntilChanged(const XImage& image, uint8_t* rgb, bool* changed);

#endif  // ZDV_CAPTURE_XIMAGE_CONVERSION_H_
