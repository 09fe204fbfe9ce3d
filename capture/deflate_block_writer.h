#ifndef ZDV_CAPTURE_DEFLATE_BLOCK_WRITER_H_
#define ZDV_CAPTURE_DEFLATE_BLOCK_WRITER_H_

#include <cstdint>

#include "capture/deflate_bit_writer.h"
#include "capture/deflate_symbols.h"

// Writes the block of symbols, which stand for the bytes covered[0, coveredBytes): coded with
// Huffman codes of its own, or as stored blocks of those bytes where that is smaller; final
// when last. A block with no symbols that is not the last writes nothing. symbols' end of
// block frequency is set on the way. REQUIRES: the writer has room for coveredBytes + 5 per
// 64 KiB of them + 1 KiB.
void WriteDeflateBlock(DeflateSymbols* symbols, const uint8_t* covered, uint32_t coveredBytes,
                       bool last, DeflateBitWriter* writer);

// Ends the data byte-aligned with an empty stored block, as a sync flush does, so that what
// follows may begin a block of its own.
void WriteDeflateSyncFlush(DeflateBitWriter* writer);

#endif  // ZDV_CAPTURE_DEFLATE_BLOCK_WRITER_H_
