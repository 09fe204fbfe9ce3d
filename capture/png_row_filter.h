#ifndef ZDV_CAPTURE_PNG_ROW_FILTER_H_
#define ZDV_CAPTURE_PNG_ROW_FILTER_H_

#include <cstddef>
#include <cstdint>

#include "capture/png_filter_type.h"

// Writes one filtered scanline of an 8-bit RGB image (3 bytes per pixel) to out: the filter
// byte, then length filtered bytes. prior is the unfiltered row above, or null for the top row
// (which PNG filters against a row of zeros).
// REQUIRES: out has room for length + 1 bytes and overlaps neither row nor prior.
void FilterPngRow(PngFilter filter, const uint8_t* row, const uint8_t* prior, size_t length,
                  uint8_t* out);

// The filter whose bytes, taken as signed, have the smallest sum of magnitudes: what deflate
// usually compresses best. Ties go to the lower type. The top row (prior null) chooses between
// NONE and SUB, which are what UP and PAETH become there.
PngFilter ChoosePngFilter(const uint8_t* row, const uint8_t* prior, size_t length);

// FilterPngRow with the filter ChoosePngFilter picks.
void FilterPngRowAdaptively(const uint8_t* row, const uint8_t* prior, size_t length, uint8_t* out);

// How a band encoder filters each row; arguments as FilterPngRowAdaptively's.
using PngRowFilter = void (*)(const uint8_t* row, const uint8_t* prior, size_t length,
                              uint8_t* out);

#endif  // ZDV_CAPTURE_PNG_ROW_FILTER_H_
