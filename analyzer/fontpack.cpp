// Reader and writer of the packed font bitmaps (see fontpack.h).
#include "analyzer/fontpack.h"

#include <string.h>

// Codes an empty texel as one bit and a lit one as four, and decodes them again. Both functions
// walk the region row by row and keep no state between calls. They have to change words at exactly
// the same points, or the texels after a mismatch are misread.
int VelkAnaUnpackBits(const uint32_t* words, size_t wordCount, int regionWidth, int regionHeight,
                      uint8_t* image, int imageWidth, int imageHeight) {
  if (imageWidth <= 0 || imageHeight <= 0) return 0;
  memset(image, 0, (size_t)imageWidth * (size_t)imageHeight);
  // The extra 1 is the empty row and column before the region: 126 texels need an image at least
  // 127 wide.
  if (regionWidth < 0 || regionHeight < 0 || regionWidth + 1 > imageWidth || regionHeight + 1 > imageHeight)
    return 0;
  if (regionWidth == 0 || regionHeight == 0) return 1;
  if (wordCount == 0) return 0;
  size_t next = 1;
  uint32_t word = words[0];
  int left = 32;
  for (int r = 0; r < regionHeight; r++) {
    uint8_t* row = image + (size_t)(r + 1) * (size_t)imageWidth + 1;
    for (int k = 0; k < regionWidth; k++) {
      if (left == 0) {
        if (next >= wordCount) return 0;
        word = words[next++];
        left = 32;
      }
      uint32_t bit = word & 1u;
      word >>= 1;
      left--;
      if (!bit) continue;
      // A level never spans two words: the rest of this one is skipped.
      if (left < 3) {
        if (next >= wordCount) return 0;
        word = words[next++];
        left = 32;
      }
      // Level 3 gives 31 + 96 = 127 and level 7 gives 255.
      row[k] = (uint8_t)(31u + 32u * (word & 7u));
      word >>= 3;
      left -= 3;
    }
  }
  return 1;
}

// An empty region also returns 0.
size_t VelkAnaPackBits(const uint8_t* region, int regionWidth, int regionHeight, uint32_t* words,
                       size_t capacity) {
  size_t count = 0;
  uint32_t word = 0;
  int used = 0;
  auto flush = [&]() -> bool {
    if (count >= capacity) return false;
    words[count++] = word;
    word = 0;
    used = 0;
    return true;
  };
  for (int i = 0; i < regionWidth * regionHeight; i++) {
    if (used == 32 && !flush()) return 0;
    uint8_t v = region[i];
    if (v == 0) {
      used++;
      continue;
    }
    word |= 1u << used;
    used++;
    // With 30 bits used, the flag takes bit 30 and one bit is left, so the level opens the next
    // word.
    if (32 - used < 3 && !flush()) return 0;
    word |= (uint32_t)((v - 31) / 32 & 7) << used;
    used += 3;
  }
  if (used > 0 && !flush()) return 0;
  return count;
}
