#ifndef ZDV_CAPTURE_MD5_CONTEXT_H_
#define ZDV_CAPTURE_MD5_CONTEXT_H_

#include <cstddef>
#include <cstdint>
#include <string>

// The MD5 message digest of RFC 1321, fed in pieces of any length and alignment.
class Md5Context {
 public:
  Md5Context() { md5Init(); }
  virtual ~Md5Context() = default;

  // Starts a new message.
  void md5Init();
  // Feeds count bytes; does nothing when count is zero or negative.
  void md5Append(const uint8_t* bytes, int32_t count);
  // Pads the message and writes the 16 digest bytes. Call md5Init before reusing the context.
  void md5Finish(uint8_t digest[16]);

 private:
  // Digests count whole blocks of 64 bytes.
  void transform(const uint8_t* blocks, size_t count);

  uint32_t bitCount[2];  // message length in bits, low word first
  uint32_t state[4];     // A, B, C, D
  uint8_t buffer[64];    // the partial block not yet transformed
};

// "0x" followed by the 16 digest bytes as lowercase hexadecimal: the digest text that travels
// in screenshot responses and known-digest lists.
std::string Md5DigestText(const uint8_t digest[16]);

// The digest text of count bytes, taken here and now.
std::string Md5DigestTextOf(const uint8_t* data, uint64_t count);

#endif  // ZDV_CAPTURE_MD5_CONTEXT_H_
