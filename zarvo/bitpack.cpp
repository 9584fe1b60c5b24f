// Bit writer and plain bit reader: first bit lowest in little-endian 32-bit words.
#include "zarvo/bitpack.h"

// Packs variable-width fields into 32-bit words and reads them back in the same order. Both sides
// keep fewer than 32 bits in pending between calls and touch memory a whole word at a time. A
// writer must be flushed before its last partial word reaches memory; running out of room sets a
// flag, while a reader past its end gets zeros.
const uint32_t ZarvoBitMask[33] = {
    0x0,       0x1,        0x3,        0x7,        0xF,        0x1F,      0x3F,
    0x7F,      0xFF,       0x1FF,      0x3FF,      0x7FF,      0xFFF,     0x1FFF,
    0x3FFF,    0x7FFF,     0xFFFF,     0x1FFFF,    0x3FFFF,    0x7FFFF,   0xFFFFF,
    0x1FFFFF,  0x3FFFFF,   0x7FFFFF,   0xFFFFFF,   0x1FFFFFF,  0x3FFFFFF, 0x7FFFFFF,
    0xFFFFFFF, 0x1FFFFFFF, 0x3FFFFFFF, 0x7FFFFFFF, 0xFFFFFFFF,
};

namespace {

void Store(ZarvoBitWriter *w, uint32_t word)
{
  if (w->next < w->end) {
    const uint8_t bytes[4] = {uint8_t(word), uint8_t(word >> 8), uint8_t(word >> 16),
                              uint8_t(word >> 24)};
    uint8_t *at = reinterpret_cast<uint8_t *>(w->next);
    for (int i = 0; i < 4; i++) at[i] = bytes[i];
    w->next++;
  } else {
    // next stays put, so dropped words are missing from ZarvoBitWriterBits.
    w->overflow = 1;
  }
}

}  // namespace

void ZarvoBitWriterInit(ZarvoBitWriter *w, uint32_t *words, uint32_t wordCount)
{
  w->pending = 0;
  w->next = words;
  w->count = 0;
  w->begin = words;
  w->end = words + wordCount;
  w->overflow = 0;
}

void ZarvoBitWriterPut(ZarvoBitWriter *w, uint32_t v, int n)
{
  if (n <= 0) return;
  w->pending |= v << w->count;
  w->count += uint32_t(n);
  if (w->count >= 32) {
    Store(w, w->pending);
    w->count -= 32;
    // Recovers the bits of v that the shift above pushed out. With 30 pending and n = 5, two bits
    // complete the word and v >> 2 leaves three. The zero test avoids a shift by 32 when n = 32.
    w->pending = w->count ? v >> (uint32_t(n) - w->count) : 0;
  }
}

void ZarvoBitWriterFlush(ZarvoBitWriter *w)
{
  if (w->count == 0) return;
  Store(w, w->pending);
  w->pending = 0;
  w->count = 0;
}

uint64_t ZarvoBitWriterBits(const ZarvoBitWriter *w)
{
  return uint64_t(w->next - w->begin) * 32 + w->count;
}

void ZarvoBitReaderInit(ZarvoBitReader *r, const uint32_t *words, uint32_t wordCount)
{
  r->pending = 0;
  r->next = words;
  r->count = 0;
  r->end = words + wordCount;
}

uint32_t ZarvoBitReaderTake(ZarvoBitReader *r, int n)
{
  if (n <= 0) return 0;
  if (r->count >= uint32_t(n)) {
    const uint32_t v = r->pending & ZarvoBitMask[n];
    r->pending >>= n;
    r->count -= uint32_t(n);
    return v;
  }
  uint32_t word = 0;
  if (r->next < r->end) {
    const uint8_t *at = reinterpret_cast<const uint8_t *>(r->next);
    word = uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
    r->next++;
  }
  const uint32_t v =
      uint32_t((uint64_t(r->pending) | uint64_t(word) << r->count) & ZarvoBitMask[n]);
  // The shift can reach 32, hence the 64-bit operand. With count 3 and n = 5, two bits come from
  // word and 30 remain.
  r->pending = uint32_t(uint64_t(word) >> (uint32_t(n) - r->count));
  r->count += 32 - uint32_t(n);
  return v;
}
