// Refill of the generation-2 bit reader: whole words inside the packet, zeros past its end.
#include "zarvo/gen2/gen2_bits.h"

#include <cstring>

void ZarvoGen2BitsRefill(ZarvoGen2Bits *b)
{
  while (b->count <= 32) {
    uint8_t w[4] = {0, 0, 0, 0};
    if (b->pos + 4 <= b->size) {
      memcpy(w, b->data + b->pos, 4);
    } else {
      for (uint64_t i = 0; i < 4; i++)
        if (b->pos + i < b->size) w[i] = b->data[b->pos + i];
    }
    const uint32_t word =
        uint32_t(w[0]) | uint32_t(w[1]) << 8 | uint32_t(w[2]) << 16 | uint32_t(w[3]) << 24;
    b->cache |= uint64_t(word) << b->count;
    b->count += 32;
    b->pos += 4;
  }
}
