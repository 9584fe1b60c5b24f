// Alpha planes: the decoders that turn a slice's alpha code into samples of the output's element
// type, and the encoders that make that code from pixels carrying alpha.
#pragma once

#include <cstdint>

#include "prores/decoder.h"

bool ProResAlphaDecode8(ProResBitReader *r, uint8_t *plane, int32_t rowStride, int32_t width, int32_t rows);
bool ProResAlphaDecode16To8(ProResBitReader *r, uint8_t *plane, int32_t rowStride, int32_t width, int32_t rows);
bool ProResAlphaDecode8V408(ProResBitReader *r, uint8_t *plane, int32_t rowStride, int32_t width, int32_t rows);
bool ProResAlphaDecode16V408(ProResBitReader *r, uint8_t *plane, int32_t rowStride, int32_t width, int32_t rows);
bool ProResAlphaDecode16Out(ProResBitReader *r, uint8_t *plane, int32_t rowStride, int32_t width, int32_t rows);
bool ProResAlphaDecode16To16(ProResBitReader *r, uint8_t *plane, int32_t rowStride, int32_t width, int32_t rows);
bool ProResAlphaDecode8Float(ProResBitReader *r, uint8_t *plane, int32_t rowStride, int32_t width, int32_t rows);
bool ProResAlphaDecode16Float(ProResBitReader *r, uint8_t *plane, int32_t rowStride, int32_t width, int32_t rows);

// pixels: four elements per pixel; extra: samples appended to every row (copies of its last).
typedef int64_t (*ProResAlphaEncodeFn)(const uint8_t *pixels, int32_t rowStride, uint8_t *buffer, int64_t bufferSize,
                                       int32_t width, int32_t extra, int32_t rows, int32_t *opaque,
                                       int32_t alphaElement);
struct ProResAlphaEncoderInfo {
  int32_t alphaType;     // 1 for 8-bit coded alpha, 2 for 16-bit, 0 none
  int32_t sizeCode;      // 2 or 3; kept for callers, unused here
  ProResAlphaEncodeFn encode;
  int32_t alphaElement;  // index of alpha among a pixel's four elements
};
void ProResSelectAlphaEncoder(ProResAlphaEncoderInfo *info, int32_t enable, uint32_t fourcc);

int64_t ProResAlphaEncode8(const uint8_t *, int32_t, uint8_t *, int64_t, int32_t, int32_t, int32_t, int32_t *, int32_t);
int64_t ProResAlphaEncode8V408(const uint8_t *, int32_t, uint8_t *, int64_t, int32_t, int32_t, int32_t, int32_t *, int32_t);
int64_t ProResAlphaEncode16(const uint8_t *, int32_t, uint8_t *, int64_t, int32_t, int32_t, int32_t, int32_t *, int32_t);
int64_t ProResAlphaEncode16BE(const uint8_t *, int32_t, uint8_t *, int64_t, int32_t, int32_t, int32_t, int32_t *, int32_t);
int64_t ProResAlphaEncodeFloat(const uint8_t *, int32_t, uint8_t *, int64_t, int32_t, int32_t, int32_t, int32_t *, int32_t);
