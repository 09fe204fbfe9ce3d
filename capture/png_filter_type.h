#ifndef ZDV_CAPTURE_PNG_FILTER_TYPE_H_
#define ZDV_CAPTURE_PNG_FILTER_TYPE_H_

#include <cstdint>

// The five PNG row filter types (filter method 0); the value is the row's leading byte. Apart
// from the row filter's entry points, so that the SSE2 and AVX2 builds and their dispatcher share
// the type without including each other.
enum class PngFilter : uint8_t {
  kNone = 0,
  kSub = 1,
  kUp = 2,
  kAverage = 3,
  kPaeth = 4,
};

#endif  // ZDV_CAPTURE_PNG_FILTER_TYPE_H_
