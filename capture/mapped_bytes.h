#ifndef ZDV_CAPTURE_MAPPED_BYTES_H_
#define ZDV_CAPTURE_MAPPED_BYTES_H_

#include <cstdint>

// A private anonymous mapping of a fixed length. Pages become resident only when written and
// go back to the system as soon as the mapping is released, whatever the allocator would keep.
class MappedBytes {
 public:
  MappedBytes() = default;
  ~MappedBytes();
  MappedBytes(const MappedBytes&) = delete;
  MappedBytes& operator=(const MappedBytes&) = delete;

  // Maps length bytes (zero when read), replacing what was held. False when the system
  // refuses; nothing is held then.
  bool map(uint64_t length);
  void release();

  uint8_t* data() const { return bytes; }
  uint64_t length() const { return mappedLength; }

 private:
  uint8_t* bytes = nullptr;
  uint64_t mappedLength = 0;
};

#endif  // ZDV_CAPTURE_MAPPED_BYTES_H_
