#include "capture/md5_context.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// floor(abs(sin(i + 1)) * 2^32).
const uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// md5Append takes signed 32-bit counts; longer runs go in pieces.
constexpr uint64_t kPiece = uint64_t{1} << 30;

uint32_t RotateLeft(uint32_t value, int bits) { return (value << bits) | (value >> (32 - bits)); }

// Word i of a block, little-endian: one load on this machine.
uint32_t Word(const uint8_t* block, size_t i) {
  return static_cast<uint32_t>(block[i * 4]) | static_cast<uint32_t>(block[i * 4 + 1]) << 8 |
         static_cast<uint32_t>(block[i * 4 + 2]) << 16 |
         static_cast<uint32_t>(block[i * 4 + 3]) << 24;
}

// The steps of the four rounds: b + ((a + f(b, c, d) + word + sine) <<< bits). MD5 is one long
// chain of dependent steps, each waiting for the b of the step before, so each f is written
// to do the least after b arrives; the word and the sine are added to a meanwhile.
uint32_t StepF(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t word, int bits) {
  // (b & c) | (~b & d), with c ^ d ready before b.
  return b + RotateLeft(a + word + (d ^ (b & (c ^ d))), bits);
}
uint32_t StepG(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t word, int bits) {
  // (b & d) | (c & ~d): the two have no bit in common, so they add, the part without b first.
  return b + RotateLeft(a + word + (c & ~d) + (b & d), bits);
}
uint32_t StepH(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t word, int bits) {
  return b + RotateLeft(a + word + (b ^ c ^ d), bits);
}
uint32_t StepI(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t word, int bits) {
  return b + RotateLeft(a + word + (c ^ (b | ~d)), bits);
}

}  // namespace

void Md5Context::md5Init() {
  bitCount[0] = 0;
  bitCount[1] = 0;
  state[0] = 0x67452301;
  state[1] = 0xefcdab89;
  state[2] = 0x98badcfe;
  state[3] = 0x10325476;
}

void Md5Context::md5Append(const uint8_t* bytes, int32_t count) {
  if (count <= 0) return;
  const uint32_t length = static_cast<uint32_t>(count);
  size_t used = (bitCount[0] >> 3) & 63;

  const uint32_t addedBits = length << 3;
  bitCount[0] += addedBits;
  if (bitCount[0] < addedBits) ++bitCount[1];
  bitCount[1] += length >> 29;

  size_t offset = 0;
  if (used > 0) {
    const size_t fill = 64 - used;
    if (length < fill) {
      std::memcpy(buffer + used, bytes, length);
      return;
    }
    std::memcpy(buffer + used, bytes, fill);
    transform(buffer, 1);
    offset = fill;
  }
  const size_t blocks = (length - offset) / 64;
  transform(bytes + offset, blocks);
  offset += blocks * 64;
  std::memcpy(buffer, bytes + offset, length - offset);
}

void Md5Context::md5Finish(uint8_t digest[16]) {
  uint8_t lengthBytes[8];
  for (int i = 0; i < 8; ++i)
    lengthBytes[i] = static_cast<uint8_t>(bitCount[i / 4] >> (8 * (i % 4)));

  // One 0x80 byte, then zeros up to 56 bytes modulo 64, then the length.
  static const uint8_t kPadding[64] = {0x80};
  const size_t used = (bitCount[0] >> 3) & 63;
  const size_t padLength = used < 56 ? 56 - used : 120 - used;
  md5Append(kPadding, static_cast<int32_t>(padLength));
  md5Append(lengthBytes, 8);

  for (int i = 0; i < 16; ++i) digest[i] = static_cast<uint8_t>(state[i / 4] >> (8 * (i % 4)));
}

void Md5Context::transform(const uint8_t* blocks, size_t count) {
  // The state stays in registers from block to block.
  uint32_t a = state[0];
  uint32_t b = state[1];
  uint32_t c = state[2];
  uint32_t d = state[3];
  for (const uint8_t* block = blocks; count > 0; --count, block += 64) {
    const uint32_t a0 = a;
    const uint32_t b0 = b;
    const uint32_t c0 = c;
    const uint32_t d0 = d;
    // Four steps per pass with the roles of a, b, c, d rotating, so that no values move
    // between variables; the fixed trip counts let the compiler unroll the rounds completely.
#pragma GCC unroll 4
    for (int i = 0; i < 16; i += 4) {
      a = StepF(a, b, c, d, Word(block, i) + kSine[i], 7);
      d = StepF(d, a, b, c, Word(block, i + 1) + kSine[i + 1], 12);
      c = StepF(c, d, a, b, Word(block, i + 2) + kSine[i + 2], 17);
      b = StepF(b, c, d, a, Word(block, i + 3) + kSine[i + 3], 22);
    }
#pragma GCC unroll 4
    for (int i = 16; i < 32; i += 4) {
      a = StepG(a, b, c, d, Word(block, (5 * i + 1) % 16) + kSine[i], 5);
      d = StepG(d, a, b, c, Word(block, (5 * i + 6) % 16) + kSine[i + 1], 9);
      c = StepG(c, d, a, b, Word(block, (5 * i + 11) % 16) + kSine[i + 2], 14);
      b = StepG(b, c, d, a, Word(block, (5 * i) % 16) + kSine[i + 3], 20);
    }
#pragma GCC unroll 4
    for (int i = 32; i < 48; i += 4) {
      a = StepH(a, b, c, d, Word(block, (3 * i + 5) % 16) + kSine[i], 4);
      d = StepH(d, a, b, c, Word(block, (3 * i + 8) % 16) + kSine[i + 1], 11);
      c = StepH(c, d, a, b, Word(block, (3 * i + 11) % 16) + kSine[i + 2], 16);
      b = StepH(b, c, d, a, Word(block, (3 * i + 14) % 16) + kSine[i + 3], 23);
    }
#pragma GCC unroll 4
    for (int i = 48; i < 64; i += 4) {
      a = StepI(a, b, c, d, Word(block, (7 * i) % 16) + kSine[i], 6);
      d = StepI(d, a, b, c, Word(block, (7 * i + 7) % 16) + kSine[i + 1], 10);
      c = StepI(c, d, a, b, Word(block, (7 * i + 14) % 16) + kSine[i + 2], 15);
      b = StepI(b, c, d, a, Word(block, (7 * i + 21) % 16) + kSine[i + 3], 21);
    }
    a += a0;
    b += b0;
    c += c0;
    d += d0;
  }
  state[0] = a;
  state[1] = b;
  state[2] = c;
  state[3] = d;
}

std::string Md5DigestText(const uint8_t digest[16]) {
  char text[35] = "0x";
  for (size_t i = 0; i < 16; ++i) std::snprintf(text + 2 + 2 * i, 3, "%02x", digest[i]);
  return std::string(text, 34);
}

std::string Md5DigestTextOf(const uint8_t* data, uint64_t count) {
  Md5Context context;
  for (uint64_t offset = 0; offset < count; offset += kPiece) {
    context.md5Append(data + offset, static_cast<int32_t>(std::min(kPiece, count - offset)));
  }
  uint8_t digest[16];
  context.md5Finish(digest);
  return Md5DigestText(digest);
}
