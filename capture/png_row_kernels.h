#ifndef ZDV_CAPTURE_PNG_ROW_KERNELS_H_
#define ZDV_CAPTURE_PNG_ROW_KERNELS_H_

// The row filter loops for one vector width, included by the SSE2 and the AVX2 builds of them.
// V supplies the operations on one vector of V::kBytes bytes (see png_row_filter.cc). Every
// filter predicts a byte from unfiltered bytes only (left a, above b, above-left c), so all the
// bytes of a row are filtered at once. Everything here has internal linkage, so that each build
// keeps the instructions it was compiled for.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "capture/png_filter_type.h"

namespace {

constexpr size_t kPixelBytes = 3;

inline int ScalarPaeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a);
  const int pb = std::abs(p - b);
  const int pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  if (pb <= pc) return b;
  return c;
}

// A filtered byte's size as a signed value.
inline uint64_t Magnitude(int filtered) {
  const auto v = static_cast<uint8_t>(filtered);
  return v < 128 ? v : 256 - v;
}

template <typename V>
struct PngRowKernels {
  using Vector = typename V::Vector;

  // Unsigned byte masks: all ones where x <= y, where x < y.
  static Vector LessOrEqual(Vector x, Vector y) { return V::Equal(V::Min(x, y), x); }
  static Vector Less(Vector x, Vector y) { return V::AndNot(V::Equal(x, y), LessOrEqual(x, y)); }
  static Vector Select(Vector mask, Vector ifSet, Vector ifClear) {
    return V::Or(V::And(mask, ifSet), V::AndNot(mask, ifClear));
  }
  static Vector AbsoluteDifference(Vector x, Vector y) {
    return V::Or(V::SubSaturated(x, y), V::SubSaturated(y, x));
  }

  // The predictors, on a vector and on one byte.
  struct Sub {
    static constexpr bool kReadsPrior = false;
    static Vector Predict(Vector a, Vector, Vector) { return a; }
    static int Predict(int a, int, int) { return a; }
  };

  struct Up {
    static constexpr bool kReadsPrior = true;
    static Vector Predict(Vector, Vector b, Vector) { return b; }
    static int Predict(int, int b, int) { return b; }
  };

  struct Average {
    static constexpr bool kReadsPrior = true;
    static Vector Predict(Vector a, Vector b, Vector) {
      // The instruction rounds up; an odd sum needs one taken off again.
      return V::Sub(V::Average(a, b), V::And(V::Xor(a, b), V::Set(1)));
    }
    static int Predict(int a, int b, int) { return (a + b) >> 1; }
  };

  struct Paeth {
    static constexpr bool kReadsPrior = true;
    // In bytes: pa = |b - c| and pb = |a - c|; pc = |(b - c) + (a - c)| is their sum when the
    // two differences have one sign and the difference of their sizes otherwise. A sum above
    // 255 saturates, which keeps both comparisons with it true as they were.
    static Vector Predict(Vector a, Vector b, Vector c) {
      const Vector pa = AbsoluteDifference(b, c);
      const Vector pb = AbsoluteDifference(a, c);
      const Vector oneSign = V::Equal(Less(b, c), Less(a, c));
      const Vector pc = Select(oneSign, V::AddSaturated(pa, pb), AbsoluteDifference(pa, pb));
      const Vector takeA = V::And(LessOrEqual(pa, pb), LessOrEqual(pa, pc));
      return Select(takeA, a, Select(LessOrEqual(pb, pc), b, c));
    }
    static int Predict(int a, int b, int c) { return ScalarPaeth(a, b, c); }
  };

  // out[i] = row[i] - P(row[i - 3], prior[i], prior[i - 3]), with zeros left of the row and,
  // when prior is null, above it.
  template <typename P>
  static void FilterWith(const uint8_t* row, const uint8_t* prior, size_t length, uint8_t* out) {
    const bool above = P::kReadsPrior && prior != nullptr;
    const size_t head = length < kPixelBytes ? length : kPixelBytes;
    for (size_t i = 0; i < head; ++i) out[i] = row[i] - P::Predict(0, above ? prior[i] : 0, 0);
    size_t i = head;
    const Vector zero = V::Zero();
    for (; i + V::kBytes <= length; i += V::kBytes) {
      const Vector b = above ? V::Load(prior + i) : zero;
      const Vector c = above ? V::Load(prior + i - kPixelBytes) : zero;
      V::Store(out + i, V::Sub(V::Load(row + i), P::Predict(V::Load(row + i - kPixelBytes), b, c)));
    }
    for (; i < length; ++i) {
      out[i] = row[i] - P::Predict(row[i - kPixelBytes], above ? prior[i] : 0,
                                   above ? prior[i - kPixelBytes] : 0);
    }
  }

  static void Filter(PngFilter filter, const uint8_t* row, const uint8_t* prior, size_t length,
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

  enum { kNone, kSub, kUp, kAverage, kPaeth, kFilters };

  // Adds the magnitudes of byte i under every filter to sums.
  static void AddMagnitudes(const uint8_t* row, const uint8_t* prior, size_t i, uint64_t* sums) {
    const int x = row[i];
    const int a = i < kPixelBytes ? 0 : row[i - kPixelBytes];
    const int b = prior[i];
    const int c = i < kPixelBytes ? 0 : prior[i - kPixelBytes];
    sums[kNone] += Magnitude(x);
    sums[kSub] += Magnitude(x - a);
    sums[kUp] += Magnitude(x - b);
    sums[kAverage] += Magnitude(x - Average::Predict(a, b, c));
    sums[kPaeth] += Magnitude(x - ScalarPaeth(a, b, c));
  }

  // Adds the magnitudes of the filtered bytes, min(v, 256 - v), to the 64-bit lanes of sum.
  static Vector AddMagnitudes(Vector sum, Vector filtered) {
    return V::Add64(sum, V::SumBytes(V::Min(filtered, V::Sub(V::Zero(), filtered))));
  }

  // One pass over the row for all five sums, none of the filtered bytes kept.
  static PngFilter ChooseBelowTop(const uint8_t* row, const uint8_t* prior, size_t length) {
    uint64_t sums[kFilters] = {};
    const size_t head = length < kPixelBytes ? length : kPixelBytes;
    for (size_t i = 0; i < head; ++i) AddMagnitudes(row, prior, i, sums);
    Vector vectorSums[kFilters];
    for (Vector& sum : vectorSums) sum = V::Zero();
    size_t i = head;
    for (; i + V::kBytes <= length; i += V::kBytes) {
      const Vector x = V::Load(row + i);
      const Vector a = V::Load(row + i - kPixelBytes);
      const Vector b = V::Load(prior + i);
      const Vector c = V::Load(prior + i - kPixelBytes);
      vectorSums[kNone] = AddMagnitudes(vectorSums[kNone], x);
      vectorSums[kSub] = AddMagnitudes(vectorSums[kSub], V::Sub(x, a));
      vectorSums[kUp] = AddMagnitudes(vectorSums[kUp], V::Sub(x, b));
      vectorSums[kAverage] =
          AddMagnitudes(vectorSums[kAverage], V::Sub(x, Average::Predict(a, b, c)));
      vectorSums[kPaeth] = AddMagnitudes(vectorSums[kPaeth], V::Sub(x, Paeth::Predict(a, b, c)));
    }
    for (; i < length; ++i) AddMagnitudes(row, prior, i, sums);
    int best = kNone;
    for (int f = kNone; f < kFilters; ++f) {
      sums[f] += V::Total(vectorSums[f]);
      if (sums[f] < sums[best]) best = f;
    }
    return static_cast<PngFilter>(best);
  }

  static PngFilter ChooseTop(const uint8_t* row, size_t length) {
    uint64_t none = 0;
    const size_t head = length < kPixelBytes ? length : kPixelBytes;
    for (size_t i = 0; i < head; ++i) none += Magnitude(row[i]);
    uint64_t sub = none;
    Vector vectorNone = V::Zero();
    Vector vectorSub = V::Zero();
    size_t i = head;
    for (; i + V::kBytes <= length; i += V::kBytes) {
      const Vector x = V::Load(row + i);
      vectorNone = AddMagnitudes(vectorNone, x);
      vectorSub = AddMagnitudes(vectorSub, V::Sub(x, V::Load(row + i - kPixelBytes)));
    }
    for (; i < length; ++i) {
      none += Magnitude(row[i]);
      sub += Magnitude(row[i] - row[i - kPixelBytes]);
    }
    none += V::Total(vectorNone);
    sub += V::Total(vectorSub);
    return sub < none ? PngFilter::kSub : PngFilter::kNone;
  }

  static PngFilter Choose(const uint8_t* row, const uint8_t* prior, size_t length) {
    return prior == nullptr ? ChooseTop(row, length) : ChooseBelowTop(row, prior, length);
  }
};

}  // namespace

#endif  // ZDV_CAPTURE_PNG_ROW_KERNELS_H_
