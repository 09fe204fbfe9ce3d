#include "capture/lazy_deflater.h"

#include <new>

#include "capture/lazy_deflate_tables.h"
#include "capture/lazy_deflater_avx2.h"
#include "capture/lazy_deflater_sse2.h"

struct LazyDeflater::Tables : LazyDeflateTables {};

LazyDeflater::LazyDeflater() = default;

LazyDeflater::~LazyDeflater() = default;

// Stored blocks bound a block that would code larger: 5 bytes per 64 KiB over the input, and a
// block's header, the sync flush and the bit writer's slack.
uint64_t LazyDeflater::RoomFor(uint64_t size) { return size + size / 8 + uint64_t{64} * 1024; }

uint64_t LazyDeflater::TableBytes() { return sizeof(Tables); }

// Every slot of the tables that a call reads it has written itself (see the kernels), so what
// they held before does not matter, nor which build runs: both count matches alike.
bool LazyDeflater::deflate(const uint8_t* in, uint64_t size, uint32_t stride, int candidates,
                           bool last, uint8_t* out, uint64_t* written) {
  if (!tables) tables.reset(new (std::nothrow) Tables);
  if (!tables) return false;
  static const bool avx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
  const auto bytes = static_cast<uint32_t>(size);
  *written = avx2 ? LazyDeflateAvx2(tables.get(), in, bytes, stride, candidates, last, out)
                  : LazyDeflateSse2(tables.get(), in, bytes, stride, candidates, last, out);
  return true;
}
