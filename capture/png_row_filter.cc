#include "capture/png_row_filter.h"

#include <emmintrin.h>

#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kPixelBytes = 3;
constexpr size_t kVectorBytes = 16;

// The loops run 16 bytes at a time with SSE2, which every x86-64 processor has; at -O2 the
// compiler does not vectorise them by itself. Each output byte depends only on unfiltered
// input, never on another output byte.

__m128i Load(const uint8_t* bytes) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
}

void Store(uint8_t* bytes, __m128i value) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes), value);
}

// out[i] = a[i] - b[i]
void SubtractBytes(const uint8_t* a, const uint8_t* b, size_t count, uint8_t* out) {
  size_t i = 0;
  for (; i + kVectorBytes <= count; i += kVectorBytes) {
    Store(out + i, _mm_sub_epi8(Load(a + i), Load(b + i)));
  }
  for (; i < count; ++i) out[i] = a[i] - b[i];
}

// out[i] = value[i] - floor((a[i] + b[i]) / 2)
void SubtractAverage(const uint8_t* value, const uint8_t* a, const uint8_t* b, size_t count,
                     uint8_t* out) {
  const __m128i one = _mm_set1_epi8(1);
  size_t i = 0;
  for (; i + kVectorBytes <= count; i += kVectorBytes) {
    const __m128i x = Load(a + i);
    const __m128i y = Load(b + i);
    // The instruction rounds up; an odd sum needs one taken off again.
    const __m128i average =
        _mm_sub_epi8(_mm_avg_epu8(x, y), _mm_and_si128(_mm_xor_si128(x, y), one));
    Store(out + i, _mm_sub_epi8(Load(value + i), average));
  }
  for (; i < count; ++i) out[i] = value[i] - ((a[i] + b[i]) >> 1);
}

size_t HeadLength(size_t length) { return length < kPixelBytes ? length : kPixelBytes; }

void FilterSub(const uint8_t* row, size_t length, uint8_t* out) {
  const size_t head = HeadLength(length);
  std::memcpy(out, row, head);
  SubtractBytes(row + head, row, length - head, out + head);
}

void FilterUp(const uint8_t* row, const uint8_t* prior, size_t length, uint8_t* out) {
  SubtractBytes(row, prior, length, out);
}

void FilterAverage(const uint8_t* row, const uint8_t* prior, size_t length, uint8_t* out) {
  const size_t head = HeadLength(length);
  for (size_t i = 0; i < head; ++i) out[i] = row[i] - (prior[i] >> 1);
  SubtractAverage(row + head, row, prior + head, length - head, out + head);
}

void FilterAverageTop(const uint8_t* row, size_t length, uint8_t* out) {
  const size_t head = HeadLength(length);
  std::memcpy(out, row, head);
  for (size_t i = kPixelBytes; i < length; ++i) out[i] = row[i] - (row[i - kPixelBytes] >> 1);
}

uint8_t PaethPredictor(int left, int up, int upLeft) {
  const int p = left + up - upLeft;
  const int pa = std::abs(p - left);
  const int pb = std::abs(p - up);
  const int pc = std::abs(p - upLeft);
  if (pa <= pb && pa <= pc) return static_cast<uint8_t>(left);
  if (pb <= pc) return static_cast<uint8_t>(up);
  return static_cast<uint8_t>(upLeft);
}

// Left scalar: even at no cost it would not be shipped, since it compresses no better than SUB
// or AVERAGE on any screen the benchmark tries.
void FilterPaeth(const uint8_t* row, const uint8_t* prior, size_t length, uint8_t* out) {
  const size_t head = HeadLength(length);
  // With no left neighbour the predictor is always the byte above.
  for (size_t i = 0; i < head; ++i) out[i] = row[i] - prior[i];
  for (size_t i = kPixelBytes; i < length; ++i) {
    out[i] = row[i] - PaethPredictor(row[i - kPixelBytes], prior[i], prior[i - kPixelBytes]);
  }
}

}  // namespace

void FilterPngRow(PngFilter filter, const uint8_t* row, const uint8_t* prior, size_t length,
                  uint8_t* out) {
  out[0] = static_cast<uint8_t>(filter);
  uint8_t* bytes = out + 1;
  // Against the zero row above the top one, UP is NONE, AVERAGE halves only the left neighbour
  // and PAETH always predicts the left neighbour, which is SUB.
  switch (filter) {
    case PngFilter::kNone:
      std::memcpy(bytes, row, length);
      return;
    case PngFilter::kSub:
      FilterSub(row, length, bytes);
      return;
    case PngFilter::kUp:
      if (prior == nullptr) {
        std::memcpy(bytes, row, length);
      } else {
        FilterUp(row, prior, length, bytes);
      }
      return;
    case PngFilter::kAverage:
      if (prior == nullptr) {
        FilterAverageTop(row, length, bytes);
      } else {
        FilterAverage(row, prior, length, bytes);
      }
      return;
    case PngFilter::kPaeth:
      if (prior == nullptr) {
        FilterSub(row, length, bytes);
      } else {
        FilterPaeth(row, prior, length, bytes);
      }
      return;
  }
}
