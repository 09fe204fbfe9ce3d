#ifndef ZDV_CAPTURE_LAZY_DEFLATE_TABLES_H_
#define ZDV_CAPTURE_LAZY_DEFLATE_TABLES_H_

#include <cstdint>

#include "capture/deflate_codes.h"
#include "capture/deflate_symbols.h"

constexpr int kLazyDeflateHashBits = 15;

// What a LazyDeflater keeps from call to call: the heads of its hash chains, the chains over the
// window, and one block's symbols.
struct LazyDeflateTables {
  uint32_t head[1 << kLazyDeflateHashBits];
  uint32_t prev[kDeflateWindow];
  DeflateSymbols block;
};

#endif  // ZDV_CAPTURE_LAZY_DEFLATE_TABLES_H_
