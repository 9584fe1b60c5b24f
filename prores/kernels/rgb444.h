// 4:4:4 RGB kernel families (plain and vector), indexed by ProResWriterKind: they write the same
// pixel layouts as the second-pass writers, straight from a macroblock's samples.
#pragma once

#include "prores/kernels/writer_common.h"

extern const ProResRowKernel kProResRgb444Plain[PRW_COUNT];
extern const ProResRowKernel kProResRgb444Sse2[PRW_COUNT];           // 16-byte streaming stores
extern const ProResRowKernel kProResRgb444Sse2Unaligned[PRW_COUNT];  // 4-byte streaming stores

// The vector members by name (each with an Unaligned twin in the tables above).
void ProResRows32444(uint8_t *, const int16_t *, int32_t, int32_t, const uint8_t *, int32_t, int32_t);
void ProResRows32444Alpha(uint8_t *, const int16_t *, int32_t, int32_t, const uint8_t *, int32_t, int32_t);
void ProResRowsBgra444(uint8_t *, const int16_t *, int32_t, int32_t, const uint8_t *, int32_t, int32_t);
void ProResRowsBgra444Alpha(uint8_t *, const int16_t *, int32_t, int32_t, const uint8_t *, int32_t, int32_t);
void ProResRowsR10k444(uint8_t *, const int16_t *, int32_t, int32_t, const uint8_t *, int32_t, int32_t);
void ProResRowsB64a444(uint8_t *, const int16_t *, int32_t, int32_t, const uint8_t *, int32_t, int32_t);
void ProResRowsB64a444Alpha(uint8_t *, const int16_t *, int32_t, int32_t, const uint8_t *, int32_t, int32_t);
void ProResRowsN302444(uint8_t *, const int16_t *, int32_t, int32_t, const uint8_t *, int32_t, int32_t);
void ProResRowsR210444(uint8_t *, const int16_t *, int32_t, int32_t, const uint8_t *, int32_t, int32_t);

namespace prores_writer {

// Sample of macroblock pixel (r, x) from block base (0 luma, 4 Cb, 5 Cr) of its quadrant.
inline int16_t Sample444(const int16_t *s, int component, int r, int x)
{
  static const int kLuma[4] = {0, 1, 2, 3}, kChroma[4] = {4, 8, 6, 10};  // TL, TR, BL, BR
  const int q = (r >= 8 ? 2 : 0) + (x >= 8 ? 1 : 0);
  const int block = component == 0 ? kLuma[q] : kChroma[q] + (component - 1);
  return s[block * 64 + (r & 7) * 8 + (x & 7)];
}

// One pixel: y = Y + 3584 with 16-bit wrap, then R, G, B in single precision in the fixed order.
inline void Rgb444Pixel(const int16_t *s, int r, int x, const ProResRgbGains &g, int M, int v[3])
{
  const float y = float(int16_t(uint16_t(Sample444(s, 0, r, x)) + 3584));
  const float cb = float(Sample444(s, 1, r, x)), cr = float(Sample444(s, 2, r, x));
  const float yf = y * g.y;
  v[0] = RoundClamp(yf + cr * g.rv, M);
  v[1] = RoundClamp((yf + cb * g.gu) + cr * g.gv, M);
  v[2] = RoundClamp(yf + cb * g.bu, M);
}

}  // namespace prores_writer
