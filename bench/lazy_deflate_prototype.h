#ifndef ZDV_BENCH_LAZY_DEFLATE_PROTOTYPE_H_
#define ZDV_BENCH_LAZY_DEFLATE_PROTOTYPE_H_

#include <cstdint>
#include <memory>

// A deflater of our own with lazy matching, for the PNG bench to set beside the shipped bands:
// a 4-byte hash with a chain of a few candidates plus the byte one image row above, one step of
// lazy evaluation, and dynamic Huffman blocks of a fixed symbol count (stored where that is
// smaller). Each call deflates one whole buffer on a window of its own, as a band is; the
// output is a pure function of the input and the row stride. One per thread.
class LazyDeflatePrototype {
 public:
  LazyDeflatePrototype();
  ~LazyDeflatePrototype();
  LazyDeflatePrototype(const LazyDeflatePrototype&) = delete;
  LazyDeflatePrototype& operator=(const LazyDeflatePrototype&) = delete;

  // Bytes out must have room for when deflating size bytes.
  static uint64_t RoomFor(uint64_t size);

  // Writes raw deflate data of in[0, size) to out and returns its size: ended byte-aligned by a
  // sync flush, or, when last, by the end of the stream. stride is the distance from a byte to
  // the one below it in the image. REQUIRES: size < 2^31, out has RoomFor(size) bytes.
  uint64_t deflate(const uint8_t* in, uint64_t size, uint32_t stride, bool last, uint8_t* out);

 private:
  struct Tables;
  std::unique_ptr<Tables> tables;
};

#endif  // ZDV_BENCH_LAZY_DEFLATE_PROTOTYPE_H_
