#ifndef ZDV_CAPTURE_LAZY_DEFLATER_H_
#define ZDV_CAPTURE_LAZY_DEFLATER_H_

#include <cstdint>
#include <memory>

// A deflater with lazy matching for filtered image rows whose content repeats (glyphs, flat
// areas): a 4-byte hash with a chain of a few candidates plus the byte one image row above,
// one step of lazy evaluation, and dynamic Huffman blocks of a fixed symbol count (stored
// where that is smaller). Each call deflates one whole buffer on a window of its own, as a
// band is; the output is a pure function of the input, the row stride and last. Its tables
// (some 320 KiB) are kept from call to call; one deflater per thread.
class LazyDeflater {
 public:
  LazyDeflater();
  ~LazyDeflater();
  LazyDeflater(const LazyDeflater&) = delete;
  LazyDeflater& operator=(const LazyDeflater&) = delete;

  // Bytes out must have room for when deflating size bytes.
  static uint64_t RoomFor(uint64_t size);

  // The bytes of the tables a deflater keeps once it has deflated.
  static uint64_t TableBytes();

  // Writes raw deflate data of in[0, size) to out and returns its size: ended byte-aligned by a
  // sync flush, or, when last, by the end of the stream. stride is the distance from a byte to
  // the one below it in the image; candidates, how many of a hash chain each position tries.
  // False (nothing usable in out) when its tables cannot be had.
  // REQUIRES: size < 2^31, out has RoomFor(size) bytes, candidates >= 1.
  bool deflate(const uint8_t* in, uint64_t size, uint32_t stride, int candidates, bool last,
               uint8_t* out, uint64_t* written);

 private:
  struct Tables;
  std::unique_ptr<Tables> tables;
};

#endif  // ZDV_CAPTURE_LAZY_DEFLATER_H_
