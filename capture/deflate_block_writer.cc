#include "capture/deflate_block_writer.h"

#include <algorithm>
#include <cstring>

#include "capture/huffman_code.h"

namespace {

constexpr uint32_t kStoredLimit = 65535;

// Extra bits after a code length symbol: the repeat count of 16, 17 and 18.
uint32_t RepeatBits(uint32_t symbol) {
  return symbol == 16 ? 2 : symbol == 17 ? 3 : symbol == 18 ? 7 : 0;
}

// A dynamic block's codes and how its header sends them.
struct DynamicCodes {
  uint8_t litLenLengths[kDeflateLitLenCodes];
  uint8_t distLengths[kDeflateDistCodes];
  int litLenCount = 0;  // lengths sent: up to the last used
  int distCount = 0;
  // The lengths sent, run-length coded: symbol | repeat count << 5.
  uint16_t runs[kDeflateLitLenCodes + kDeflateDistCodes];
  int runCount = 0;
  uint8_t codeLengthLengths[kDeflateCodeLengthCodes];
  int orderCount = 0;  // code length lengths sent, in kDeflateCodeLengthOrder
};

void PlanCodes(const DeflateSymbols& symbols, DynamicCodes* codes) {
  HuffmanCodeLengths(symbols.litLenFreq, kDeflateLitLenCodes, 15, codes->litLenLengths);
  HuffmanCodeLengths(symbols.distFreq, kDeflateDistCodes, 15, codes->distLengths);
  codes->litLenCount = kDeflateLitLenCodes;
  while (codes->litLenCount > 257 && codes->litLenLengths[codes->litLenCount - 1] == 0) {
    --codes->litLenCount;
  }
  codes->distCount = kDeflateDistCodes;
  while (codes->distCount > 1 && codes->distLengths[codes->distCount - 1] == 0) --codes->distCount;
  // Both sets of lengths form one sequence, and a run may cross from one to the other.
  uint8_t all[kDeflateLitLenCodes + kDeflateDistCodes];
  std::memcpy(all, codes->litLenLengths, codes->litLenCount);
  std::memcpy(all + codes->litLenCount, codes->distLengths, codes->distCount);
  const int total = codes->litLenCount + codes->distCount;
  uint32_t freq[kDeflateCodeLengthCodes] = {};
  int runCount = 0;
  const auto emit = [&](uint32_t symbol, int repeat) {
    codes->runs[runCount++] = static_cast<uint16_t>(symbol | static_cast<uint32_t>(repeat) << 5);
    ++freq[symbol];
  };
  for (int i = 0; i < total;) {
    const uint8_t value = all[i];
    int run = 1;
    while (i + run < total && all[i + run] == value) ++run;
    i += run;
    if (value == 0) {
      for (; run >= 11; run -= std::min(run, 138)) emit(18, std::min(run, 138) - 11);
      if (run >= 3) {
        emit(17, run - 3);
        run = 0;
      }
    } else {
      emit(value, 0);
      for (--run; run >= 3; run -= std::min(run, 6)) emit(16, std::min(run, 6) - 3);
    }
    for (; run > 0; --run) emit(value, 0);
  }
  codes->runCount = runCount;
  HuffmanCodeLengths(freq, kDeflateCodeLengthCodes, 7, codes->codeLengthLengths);
  codes->orderCount = kDeflateCodeLengthCodes;
  while (codes->orderCount > 4 &&
         codes->codeLengthLengths[kDeflateCodeLengthOrder[codes->orderCount - 1]] == 0) {
    --codes->orderCount;
  }
}

// The size in bits of the block coded with codes, header included.
uint64_t CodedBits(const DynamicCodes& codes, const DeflateSymbols& symbols) {
  uint64_t bits = 3 + 14 + 3 * static_cast<uint64_t>(codes.orderCount);
  for (int i = 0; i < codes.runCount; ++i) {
    const uint32_t symbol = codes.runs[i] & 31;
    bits += codes.codeLengthLengths[symbol] + RepeatBits(symbol);
  }
  for (int s = 0; s < kDeflateLitLenCodes; ++s) {
    bits += static_cast<uint64_t>(symbols.litLenFreq[s]) *
            (codes.litLenLengths[s] + (s > 256 ? kDeflateLengthExtra[s - 257] : 0));
  }
  for (int s = 0; s < kDeflateDistCodes; ++s) {
    bits +=
        static_cast<uint64_t>(symbols.distFreq[s]) * (codes.distLengths[s] + kDeflateDistExtra[s]);
  }
  return bits;
}

// The size in bits of the bytes as stored blocks, from an unaligned start at the worst.
uint64_t StoredBits(uint64_t bytes) {
  return (bytes + kStoredLimit - 1) / kStoredLimit * (3 + 7 + 32) + bytes * 8;
}

void WriteCoded(const DynamicCodes& codes, const DeflateSymbols& symbols, bool last,
                DeflateBitWriter* writer) {
  uint16_t litLenCodes[kDeflateLitLenCodes];
  uint16_t distCodes[kDeflateDistCodes];
  uint16_t codeLengthCodes[kDeflateCodeLengthCodes];
  CanonicalHuffmanCodes(codes.litLenLengths, kDeflateLitLenCodes, litLenCodes);
  CanonicalHuffmanCodes(codes.distLengths, kDeflateDistCodes, distCodes);
  CanonicalHuffmanCodes(codes.codeLengthLengths, kDeflateCodeLengthCodes, codeLengthCodes);
  writer->put((last ? 1 : 0) | (2 << 1), 3);
  writer->put(static_cast<uint32_t>(codes.litLenCount - 257), 5);
  writer->put(static_cast<uint32_t>(codes.distCount - 1), 5);
  writer->put(static_cast<uint32_t>(codes.orderCount - 4), 4);
  writer->flush();
  for (int i = 0; i < codes.orderCount; ++i) {
    writer->put(codes.codeLengthLengths[kDeflateCodeLengthOrder[i]], 3);
    writer->flush();
  }
  for (int i = 0; i < codes.runCount; ++i) {
    const uint32_t symbol = codes.runs[i] & 31;
    writer->put(codeLengthCodes[symbol], codes.codeLengthLengths[symbol]);
    writer->put(codes.runs[i] >> 5, RepeatBits(symbol));
    writer->flush();
  }
  // Each length's code and extra bits as one field.
  uint32_t lengthBits[kDeflateMaxMatch + 1];
  uint8_t lengthWidth[kDeflateMaxMatch + 1];
  for (uint32_t length = kDeflateMinMatch; length <= kDeflateMaxMatch; ++length) {
    const uint32_t code = DeflateLengthCode(length);
    const uint32_t symbol = 257 + code;
    const uint32_t extra = length - kDeflateLengthBase[code];
    lengthBits[length] = litLenCodes[symbol] | extra << codes.litLenLengths[symbol];
    lengthWidth[length] =
        static_cast<uint8_t>(codes.litLenLengths[symbol] + kDeflateLengthExtra[code]);
  }
  // At most 15 + 5 and 15 + 13 bits a symbol, on fewer than 8 pending: one flush each. A copy
  // of the writer, which the stores through its output cannot alias, keeps its state in
  // registers.
  DeflateBitWriter w = *writer;
  for (uint32_t i = 0; i < symbols.count; ++i) {
    const uint32_t symbol = symbols.symbols[i];
    if (symbol < 256) {
      w.put(litLenCodes[symbol], codes.litLenLengths[symbol]);
    } else {
      const uint32_t length = symbol >> 16;
      const uint32_t distMinusOne = symbol & 0xFFFF;
      w.put(lengthBits[length], lengthWidth[length]);
      const uint32_t code = DeflateDistCode(distMinusOne);
      const uint32_t extra = distMinusOne + 1 - kDeflateDistBase[code];
      w.put(distCodes[code] | extra << codes.distLengths[code],
            codes.distLengths[code] + kDeflateDistExtra[code]);
    }
    w.flush();
  }
  *writer = w;
  writer->put(litLenCodes[kDeflateEndOfBlock], codes.litLenLengths[kDeflateEndOfBlock]);
  writer->flush();
}

void WriteStored(const uint8_t* covered, uint32_t coveredBytes, bool last,
                 DeflateBitWriter* writer) {
  uint32_t at = 0;
  do {
    const uint32_t piece = std::min(coveredBytes - at, kStoredLimit);
    const bool final = last && at + piece == coveredBytes;
    writer->put(final ? 1 : 0, 3);
    writer->align();
    writer->put(piece | static_cast<uint64_t>(~piece & 0xFFFF) << 16, 32);
    writer->flush();
    writer->copy(covered + at, piece);
    at += piece;
  } while (at < coveredBytes);
}

}  // namespace

void WriteDeflateBlock(DeflateSymbols* symbols, const uint8_t* covered, uint32_t coveredBytes,
                       bool last, DeflateBitWriter* writer) {
  if (symbols->count == 0 && !last) return;
  symbols->litLenFreq[kDeflateEndOfBlock] = 1;
  DynamicCodes codes;
  PlanCodes(*symbols, &codes);
  if (coveredBytes > 0 && StoredBits(coveredBytes) < CodedBits(codes, *symbols)) {
    WriteStored(covered, coveredBytes, last, writer);
  } else {
    WriteCoded(codes, *symbols, last, writer);
  }
}

void WriteDeflateSyncFlush(DeflateBitWriter* writer) {
  writer->put(0, 3);
  writer->align();
  writer->put(0xFFFF0000u, 32);
  writer->flush();
}
