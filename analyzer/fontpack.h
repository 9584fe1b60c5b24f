// The bitmap packing of the built-in fonts: one bit per empty texel, a 1 bit and a 3-bit level per
// lit one, least significant bit first in 32-bit words. Platform-free so the fuzz build reaches it.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Unpacks a region of regionWidth x regionHeight texels from words[0..wordCount) into image (imageWidth
// x imageHeight bytes, cleared first) at column 1, row 1. Returns 1, or 0 when the words end early or
// the region does not fit (the image then holds what was read).
int VelkAnaUnpackBits(const uint32_t* words, size_t wordCount, int regionWidth, int regionHeight,
                      uint8_t* image, int imageWidth, int imageHeight);

// The packer of the font generator, kept here so tests pair it with the reader: levels are texel
// values 0 or 31 + 32 c. Returns the number of words written, 0 when capacity is too small.
size_t VelkAnaPackBits(const uint8_t* region, int regionWidth, int regionHeight, uint32_t* words,
                       size_t capacity);

// Metric tables of one font as the generator writes them, 95 entries each.
struct VelkAnaFontTables {
  const int16_t* xOffset;
  const int16_t* yOffset;
  const uint16_t* width;
  const uint16_t* height;
  const uint16_t* texX;
  const uint16_t* texY;
  const uint16_t* advance;  // 1/16 pixel
  const uint32_t* packed;
  size_t packedWords;
  int regionWidth, regionHeight;
  int textureWidth, textureHeight;
  int lineHeight;
};
// The four analyzer fonts (0 to 3) and the layer font (4).
extern const VelkAnaFontTables g_velkAnaFontTables[5];
