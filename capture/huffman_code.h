#ifndef ZDV_CAPTURE_HUFFMAN_CODE_H_
#define ZDV_CAPTURE_HUFFMAN_CODE_H_

#include <cstdint>

// The most symbols an alphabet of HuffmanCodeLengths may have: deflate's literal/length codes.
constexpr int kHuffmanMaxSymbols = 286;

// Writes the code lengths of a minimum redundancy code, none longer than limit bits, for the
// frequencies freq[0, n) to lengths[0, n); 0 for a symbol without a code. At least two symbols
// get a code (the first unused ones where fewer occur), so that the code is complete, as
// deflate's decoders require. A pure function of its input. REQUIRES: 2 <= n <=
// kHuffmanMaxSymbols, 2^limit >= n.
void HuffmanCodeLengths(const uint32_t* freq, int n, int limit, uint8_t* lengths);

// Writes the canonical code of each symbol with a length, bit-reversed so that it can be sent
// least significant bit first as deflate sends codes. REQUIRES: lengths of a complete code of
// at most 15 bits.
void CanonicalHuffmanCodes(const uint8_t* lengths, int n, uint16_t* codes);

#endif  // ZDV_CAPTURE_HUFFMAN_CODE_H_
