// Generation-1 plane syntax: the 16 prefix-code tables, table descriptions, the nine bundles and
// their chunk readers, and the fixed orders (run patterns) the block types use.
#pragma once

#include <cstdint>

#include "zarvo/gen1/gen1_bits.h"

enum : uint32_t {
  ZARVO_GEN1_TABLES = 16,
  ZARVO_GEN1_BUNDLES = 9,
  // Revision "ZRVk" stores the block-type and sub-block-type chunk counts exclusive-or'ed with
  // this mask; the generation-1 encoder uses the same value.
  ZARVO_GEN1_COUNT_MASK = 0x5A,
};

// Bundle numbers, in the order their chunks are read at the start of a block row.
enum ZarvoGen1BundleId : uint32_t {
  ZB1_TYPES,
  ZB1_SUBTYPES,
  ZB1_COLOURS,
  ZB1_PATTERNS,
  ZB1_XOFFSETS,
  ZB1_YOFFSETS,
  ZB1_INTRA_DC,
  ZB1_INTER_DC,
  ZB1_RUNS,
};

// One code-table choice: table t and the symbol carried by each rank.
struct ZarvoGen1Code {
  uint32_t table;
  uint32_t longest;  // longest code length of the table
  uint8_t map[16];   // rank -> symbol
};

// Code word of rank j in table t: length and value in stream order (first bit lowest).
extern const uint8_t ZarvoGen1CodeLengths[16][16];
extern const uint8_t ZarvoGen1CodeValues[16][16];
extern const uint8_t ZarvoGen1RunPatterns[16][64];

struct ZarvoGen1Bundle {
  uint8_t *data;      // element storage; the DC bundles hold 16-bit values
  uint32_t pos, end;  // read position and end of the current chunk, in elements
  uint32_t restart;   // where a used-up bundle restarts: 4 bytes into the buffer
  uint32_t countBits, maxCount;
  ZarvoGen1Code code;
};

// Byte capacities of the nine bundle buffers for a picture width rounded up to 16.
void ZarvoGen1BundleSizes(uint32_t *sizes, uint32_t width16);
// Count-field width and maximum count of bundle id for a plane of width W.
void ZarvoGen1BundleLimits(uint32_t id, uint32_t width, uint32_t *countBits, uint32_t *maxCount);

// Reads one table description.
void ZarvoGen1ReadCodeTable(ZarvoGen1Code *code, ZarvoGen1Bits *bits);
// Merges two runs of len values each into out (2 len values), one bit per choice while both
// runs hold values; returns the bits used.
int ZarvoGen1MergeStep(uint8_t *out, const uint8_t *first, const uint8_t *second, int len,
                       ZarvoGen1Bits *bits);
// One symbol of a coded value stream.
uint32_t ZarvoGen1ReadSymbol(ZarvoGen1Bits *bits, const ZarvoGen1Code *code);

// Chunk readers: each reads a chunk only when its bundle's values are used up. A count of 0 or
// above the maximum, or a stream that runs past its end, ends the bundle for the plane.
void ZarvoGen1ReadTypeBundle(ZarvoGen1Bundle *b, ZarvoGen1Bits *bits, int revK);
void ZarvoGen1ReadColourBundle(ZarvoGen1Bundle *b, ZarvoGen1Bits *bits,
                               const ZarvoGen1Code *contexts, uint32_t *context);
void ZarvoGen1ReadColourBundleEarly(ZarvoGen1Bundle *b, ZarvoGen1Bits *bits,
                                    const ZarvoGen1Code *contexts, uint32_t *context);
void ZarvoGen1ReadPatternBundle(ZarvoGen1Bundle *b, ZarvoGen1Bits *bits);
void ZarvoGen1ReadOffsetBundle(ZarvoGen1Bundle *b, ZarvoGen1Bits *bits);
void ZarvoGen1ReadDcBundle(ZarvoGen1Bundle *b, ZarvoGen1Bits *bits, int signedFirst);
void ZarvoGen1ReadRunBundle(ZarvoGen1Bundle *b, ZarvoGen1Bits *bits);

// A bundle ended for the rest of the plane never reads another chunk.
inline void ZarvoGen1EndBundle(ZarvoGen1Bundle *b)
{
  b->end = 0;
  b->pos = b->restart;
}

// The reader has fetched a word at or past one word beyond the data end.
inline bool ZarvoGen1ChunkOverrun(const ZarvoGen1Bits *bits)
{
  return bits->pos >= bits->size + 8;
}
