// Bit reader of generation-2 slice data: least significant bit first from little-endian 32-bit
// words, bounded by the end of the frame packet (past it every bit reads as 0 and the reader
// remembers that it ran out).
#pragma once

#include <cstdint>

struct ZarvoGen2Bits {
  const uint8_t *data;  // the frame packet
  uint64_t size;        // its length in bytes
  uint64_t pos;         // next byte to fetch (may pass size: those bytes read as 0)
  uint64_t cache;       // fetched bits not yet consumed, first bit lowest
  int count;            // number of valid bits in cache
};

inline void ZarvoGen2BitsInit(ZarvoGen2Bits *b, const uint8_t *data, uint64_t size, uint64_t start)
{
  b->data = data;
  b->size = size;
  b->pos = start;
  b->cache = 0;
  b->count = 0;
}

// Tops the cache up to more than 32 bits.
void ZarvoGen2BitsRefill(ZarvoGen2Bits *b);

// The next n bits (0..32) without consuming them.
inline uint32_t ZarvoGen2PeekBits(ZarvoGen2Bits *b, int n)
{
  if (b->count < n) ZarvoGen2BitsRefill(b);
  return uint32_t(b->cache & ((uint64_t(1) << n) - 1));
}

inline void ZarvoGen2SkipBits(ZarvoGen2Bits *b, int n)
{
  if (b->count < n) ZarvoGen2BitsRefill(b);
  b->cache >>= n;
  b->count -= n;
}

inline uint32_t ZarvoGen2ReadBits(ZarvoGen2Bits *b, int n)
{
  const uint32_t v = ZarvoGen2PeekBits(b, n);
  b->cache >>= n;
  b->count -= n;
  return v;
}

inline uint32_t ZarvoGen2ReadBit(ZarvoGen2Bits *b)
{
  return ZarvoGen2ReadBits(b, 1);
}

// Bits consumed so far, counted from the start of the packet.
inline uint64_t ZarvoGen2BitsConsumed(const ZarvoGen2Bits *b)
{
  return b->pos * 8 - uint64_t(b->count);
}

// True once a bit past the end of the packet has been consumed.
inline bool ZarvoGen2BitsOverrun(const ZarvoGen2Bits *b)
{
  return ZarvoGen2BitsConsumed(b) > b->size * 8;
}

// End of a slice: the unread bits of the current word are dropped.
inline void ZarvoGen2BitsAlignWord(ZarvoGen2Bits *b)
{
  const uint64_t consumed = ZarvoGen2BitsConsumed(b);
  b->pos = (consumed + 31) / 32 * 4;
  b->cache = 0;
  b->count = 0;
}
