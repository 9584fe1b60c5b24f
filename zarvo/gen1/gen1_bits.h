// Bit reader of generation-1 planes: least significant bit first from little-endian 32-bit words,
// one word fetched only when the bits held are fewer than the field about to be read, so that the
// first untouched word is where the next plane starts. Bytes at or past the data end read as 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

struct ZarvoGen1Bits {
  const uint8_t *start;  // first word of the stream
  size_t size;           // bytes of real data from start; later bytes read as 0
  size_t pos;            // offset of the next word to fetch (may pass size)
  uint64_t cache;        // fetched bits not yet consumed, first bit lowest
  uint32_t count;        // valid bits in cache, 0..63
};

inline void ZarvoGen1BitsInit(ZarvoGen1Bits *b, const uint8_t *start, size_t size)
{
  b->start = start;
  b->size = size;
  b->pos = 0;
  b->cache = 0;
  b->count = 0;
}

inline uint32_t ZarvoGen1LoadWord(const ZarvoGen1Bits *b, size_t pos)
{
  if (pos < b->size && b->size - pos >= 4) {
    uint32_t w;
    std::memcpy(&w, b->start + pos, 4);
    return w;
  }
  uint32_t w = 0;
  for (size_t i = 0; i < 4 && pos + i < b->size; i++) w |= uint32_t(b->start[pos + i]) << (8 * i);
  return w;
}

inline void ZarvoGen1Fetch(ZarvoGen1Bits *b)
{
  b->cache |= uint64_t(ZarvoGen1LoadWord(b, b->pos)) << b->count;
  b->count += 32;
  b->pos += 4;
}

// The next n bits (0..32) as a field, first bit lowest.
inline uint32_t ZarvoGen1Take(ZarvoGen1Bits *b, uint32_t n)
{
  if (b->count < n) ZarvoGen1Fetch(b);
  const uint32_t v = uint32_t(b->cache & ((uint64_t(1) << n) - 1));
  b->cache >>= n;
  b->count -= n;
  return v;
}

inline uint32_t ZarvoGen1Bit(ZarvoGen1Bits *b)
{
  return ZarvoGen1Take(b, 1);
}

// Offset of the first word the stream has not touched.
inline size_t ZarvoGen1NextWord(const ZarvoGen1Bits *b)
{
  return b->pos;
}
