#ifndef ZDV_CAPTURE_DEFLATE_BIT_WRITER_H_
#define ZDV_CAPTURE_DEFLATE_BIT_WRITER_H_

#include <cstdint>
#include <cstring>

// Writes bits least significant first, as deflate packs them, into memory it borrows: out
// needs 8 bytes of slack past what is written, since every flush stores a whole word.
class DeflateBitWriter {
 public:
  explicit DeflateBitWriter(uint8_t* out) : start(out), out(out) {}

  // REQUIRES: at most 56 bits pending after this call until the next flush.
  void put(uint64_t value, uint32_t bits) {
    buffer |= value << count;
    count += bits;
  }
  // Stores the whole bytes pending; fewer than 8 bits stay.
  void flush() {
    std::memcpy(out, &buffer, 8);
    const uint32_t bytes = count >> 3;
    out += bytes;
    buffer = bytes == 8 ? 0 : buffer >> (bytes * 8);
    count &= 7;
  }
  // Pads with zero bits to a byte boundary and stores what is pending.
  void align() {
    count = (count + 7) & ~7u;
    flush();
  }
  // REQUIRES: aligned.
  void copy(const uint8_t* bytes, uint64_t length) {
    std::memcpy(out, bytes, length);
    out += length;
  }
  // Whole bytes stored so far.
  uint64_t size() const { return static_cast<uint64_t>(out - start); }

 private:
  uint8_t* start;
  uint8_t* out;
  uint64_t buffer = 0;
  uint32_t count = 0;
};

#endif  // ZDV_CAPTURE_DEFLATE_BIT_WRITER_H_
