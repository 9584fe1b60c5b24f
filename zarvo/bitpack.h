// Bit packing shared by the decoders' writers and the encoders: bits first-bit-lowest in
// little-endian 32-bit words, and the plain reader of the same record.
#pragma once

#include <cstdint>

extern const uint32_t ZarvoBitMask[33];  // 2^n - 1 for n = 0..32

struct ZarvoBitWriter {
  uint32_t pending;  // bits not yet stored; the next bit goes to bit position count
  uint32_t *next;    // where the next full word is stored
  uint32_t count;    // valid pending bits, 0..31 between calls
  uint32_t *begin;   // first word of the output
  uint32_t *end;     // one past the last word the output may use
  int overflow;      // a word did not fit and was dropped
};

void ZarvoBitWriterInit(ZarvoBitWriter *w, uint32_t *words, uint32_t wordCount);
// Appends the n low bits of v (n = 0..32; v < 2^n).
void ZarvoBitWriterPut(ZarvoBitWriter *w, uint32_t v, int n);
// Rounds up to a whole word, storing the partial one.
void ZarvoBitWriterFlush(ZarvoBitWriter *w);
// Bits written so far.
uint64_t ZarvoBitWriterBits(const ZarvoBitWriter *w);

struct ZarvoBitReader {
  uint32_t pending;  // count valid bits, consumed from bit 0 upwards
  const uint32_t *next;
  uint32_t count;
  const uint32_t *end;  // words past it read as 0
};

void ZarvoBitReaderInit(ZarvoBitReader *r, const uint32_t *words, uint32_t wordCount);
uint32_t ZarvoBitReaderTake(ZarvoBitReader *r, int n);
