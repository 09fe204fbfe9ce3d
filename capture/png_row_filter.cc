#include "capture/png_row_filter.h"

#include <emmintrin.h>

#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kPixelBytes = 3;
constexpr size_t kVectorBytes = 16;

// The loops run 16 bytes at a time with SSE2, which every x86-64 processor has; at -O2 the
// compiler does not vectorise them by itself. Every filter predicts a byte from unfiltered
// bytes only (left a, above b, above-left c), so all the bytes of a row can be filtered at once.

__m128i Load(const uint8_t* bytes) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
}

void Store(uint8_t* bytes, __m128i value) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes), value);
}

// Unsigned byte masks: all ones where x <= y, where x < y.
__m128i LessOrEqual(__m128i x, __m128i y) { return _mm_cmpeq_epi8(_mm_min_epu8(x, y), x); }
__m128i Less(__m128i x, __m128i y) {
  return _mm_andnot_si128(_mm_cmpeq_epi8(x, y), LessOrEqual(x, y));
}
__m128i Select(__m128i mask, __m128i ifSet, __m128i ifClear) {
  return _mm_or_si128(_mm_and_si128(mask, ifSet), _mm_andnot_si128(mask, ifClear));
}
__m128i AbsoluteDifference(__m128i x, __m128i y) {
  return _mm_or_si128(_mm_subs_epu8(x, y), _mm_subs_epu8(y, x));
}

int ScalarPaeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a);
  const int pb = std::abs(p - b);
  const int pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  if (pb <= pc) return b;
  return c;
}

// The predictors, on 16 bytes at once and on one. With prior false the row above is zeros.
struct Sub {
  static constexpr bool kReadsPrior = false;
  static __m128i Vector(__m128i a, __m128i, __m128i) { return a; }
  static int Scalar(int a, int, int) { return a; }
};

struct Up {
  static constexpr bool kReadsPrior = true;
  static __m128i Vector(__m128i, __m128i b, __m128i) { return b; }
  static int Scalar(int, int b, int) { return b; }
};

struct Average {
  static constexpr bool kReadsPrior = true;
  static __m128i Vector(__m128i a, __m128i b, __m128i) {
    // The instruction rounds up; an odd sum needs one taken off again.
    return _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1)));
  }
  static int Scalar(int a, int b, int) { return (a + b) >> 1; }
};

struct Paeth {
  static constexpr bool kReadsPrior = true;
  // In bytes: pa = |b - c| and pb = |a - c|; pc = |(b - c) + (a - c)| is their sum when the two
  // differences have one sign and the difference of their sizes otherwise. A sum above 255
  // saturates, which keeps both comparisons with it true as they were.
  static __m128i Vector(__m128i a, __m128i b, __m128i c) {
    const __m128i pa = AbsoluteDifference(b, c);
    const __m128i pb = AbsoluteDifference(a, c);
    const __m128i oneSign = _mm_cmpeq_epi8(Less(b, c), Less(a, c));
    const __m128i pc = Select(oneSign, _mm_adds_epu8(pa, pb), AbsoluteDifference(pa, pb));
    const __m128i takeA = _mm_and_si128(LessOrEqual(pa, pb), LessOrEqual(pa, pc));
    return Select(takeA, a, Select(LessOrEqual(pb, pc), b, c));
  }
  static int Scalar(int a, int b, int c) { return ScalarPaeth(a, b, c); }
};

// out[i] = row[i] - P(row[i - 3], prior[i], prior[i - 3]), with zeros left of the row and, when
// prior is null, above it.
template <typename P>
void FilterWith(const uint8_t* row, const uint8_t* prior, size_t length, uint8_t* out) {
  const bool above = P::kReadsPrior && prior != nullptr;
  const size_t head = length < kPixelBytes ? length : kPixelBytes;
  for (size_t i = 0; i < head; ++i) out[i] = row[i] - P::Scalar(0, above ? prior[i] : 0, 0);
  size_t i = head;
  const __m128i zero = _mm_setzero_si128();
  for (; i + kVectorBytes <= length; i += kVectorBytes) {
    const __m128i b = above ? Load(prior + i) : zero;
    const __m128i c = above ? Load(prior + i - kPixelBytes) : zero;
    Store(out + i, _mm_sub_epi8(Load(row + i), P::Vector(Load(row + i - kPixelBytes), b, c)));
  }
  for (; i < length; ++i) {
    out[i] = row[i] - P::Scalar(row[i - kPixelBytes], above ? prior[i] : 0,
                                above ? prior[i - kPixelBytes] : 0);
  }
}

// A filtered byte's size as a signed value, min(v, 256 - v), added up in the 64-bit halves of
// sum.
__m128i AddMagnitudes(__m128i sum, __m128i filtered) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i magnitude = _mm_min_epu8(filtered, _mm_sub_epi8(zero, filtered));
  return _mm_add_epi64(sum, _mm_sad_epu8(magnitude, zero));
}

uint64_t Total(__m128i sum) {
  return static_cast<uint64_t>(_mm_cvtsi128_si64(sum)) +
         static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sum, sum)));
}

uint64_t Magnitude(int filtered) {
  const auto v = static_cast<uint8_t>(filtered);
  return v < 128 ? v : 256 - v;
}

enum { kNone, kSub, kUp, kAverage, kPaeth, kFilters };

// Adds the magnitudes of byte i under every filter to sums.
void AddScalarMagnitudes(const uint8_t* row, const uint8_t* prior, size_t i, uint64_t* sums) {
  const int x = row[i];
  const int a = i < kPixelBytes ? 0 : row[i - kPixelBytes];
  const int b = prior[i];
  const int c = i < kPixelBytes ? 0 : prior[i - kPixelBytes];
  sums[kNone] += Magnitude(x);
  sums[kSub] += Magnitude(x - a);
  sums[kUp] += Magnitude(x - b);
  sums[kAverage] += Magnitude(x - Average::Scalar(a, b, c));
  sums[kPaeth] += Magnitude(x - ScalarPaeth(a, b, c));
}

// One pass over the row for all five sums, none of the filtered bytes kept.
PngFilter ChooseBelowTop(const uint8_t* row, const uint8_t* prior, size_t length) {
  uint64_t sums[kFilters] = {};
  const size_t head = length < kPixelBytes ? length : kPixelBytes;
  for (size_t i = 0; i < head; ++i) AddScalarMagnitudes(row, prior, i, sums);
  __m128i vectorSums[kFilters];
  for (__m128i& sum : vectorSums) sum = _mm_setzero_si128();
  size_t i = head;
  for (; i + kVectorBytes <= length; i += kVectorBytes) {
    const __m128i x = Load(row + i);
    const __m128i a = Load(row + i - kPixelBytes);
    const __m128i b = Load(prior + i);
    const __m128i c = Load(prior + i - kPixelBytes);
    vectorSums[kNone] = AddMagnitudes(vectorSums[kNone], x);
    vectorSums[kSub] = AddMagnitudes(vectorSums[kSub], _mm_sub_epi8(x, a));
    vectorSums[kUp] = AddMagnitudes(vectorSums[kUp], _mm_sub_epi8(x, b));
    vectorSums[kAverage] =
        AddMagnitudes(vectorSums[kAverage], _mm_sub_epi8(x, Average::Vector(a, b, c)));
    vectorSums[kPaeth] = AddMagnitudes(vectorSums[kPaeth], _mm_sub_epi8(x, Paeth::Vector(a, b, c)));
  }
  for (; i < length; ++i) AddScalarMagnitudes(row, prior, i, sums);
  int best = kNone;
  for (int f = kNone; f < kFilters; ++f) {
    sums[f] += Total(vectorSums[f]);
    if (sums[f] < sums[best]) best = f;
  }
  return static_cast<PngFilter>(best);
}

PngFilter ChooseTop(const uint8_t* row, size_t length) {
  uint64_t none = 0;
  uint64_t sub = 0;
  __m128i vectorNone = _mm_setzero_si128();
  __m128i vectorSub = _mm_setzero_si128();
  const size_t head = length < kPixelBytes ? length : kPixelBytes;
  for (size_t i = 0; i < head; ++i) none += Magnitude(row[i]);
  sub = none;
  size_t i = head;
  for (; i + kVectorBytes <= length; i += kVectorBytes) {
    const __m128i x = Load(row + i);
    vectorNone = AddMagnitudes(vectorNone, x);
    vectorSub = AddMagnitudes(vectorSub, _mm_sub_epi8(x, Load(row + i - kPixelBytes)));
  }
  for (; i < length; ++i) {
    none += Magnitude(row[i]);
    sub += Magnitude(row[i] - row[i - kPixelBytes]);
  }
  none += Total(vectorNone);
  sub += Total(vectorSub);
  return sub < none ? PngFilter::kSub : PngFilter::kNone;
}

}  // namespace

void FilterPngRow(PngFilter filter, const uint8_t* row, const uint8_t* prior, size_t length,
                  uint8_t* out) {
  out[0] = static_cast<uint8_t>(filter);
  uint8_t* bytes = out + 1;
  switch (filter) {
    case PngFilter::kNone:
      std::memcpy(bytes, row, length);
      return;
    case PngFilter::kSub:
      FilterWith<Sub>(row, prior, length, bytes);
      return;
    case PngFilter::kUp:
      FilterWith<Up>(row, prior, length, bytes);
      return;
    case PngFilter::kAverage:
      FilterWith<Average>(row, prior, length, bytes);
      return;
    case PngFilter::kPaeth:
      FilterWith<Paeth>(row, prior, length, bytes);
      return;
  }
}

PngFilter ChoosePngFilter(const uint8_t* row, const uint8_t* prior, size_t length) {
  return prior == nullptr ? ChooseTop(row, length) : ChooseBelowTop(row, prior, length);
}

void FilterPngRowAdaptively(const uint8_t* row, const uint8_t* prior, size_t length, uint8_t* out) {
  FilterPngRow(ChoosePngFilter(row, prior, length), row, prior, length, out);
}
