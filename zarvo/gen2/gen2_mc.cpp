// Plain generation-2 motion compensation: 16x16 half-pel six-tap kernels and 8x8 quarter-pel
// two-tap kernels, the reference the vector versions are checked against.
#include "zarvo/gen2/gen2_kernels.h"

#include <cstring>

namespace {

inline int Tap6(int m2, int m1, int p0, int p1, int p2, int p3)
{
  return ((19 * (p0 + p1)) >> 1) + ((m2 + p3) >> 1) - 2 * (m1 + p2);
}

void McCopy16(const uint8_t *src, uint8_t *dst, int32_t sp, int32_t dp)
{
  for (int r = 0; r < 16; r++) memcpy(dst + r * dp, src + r * sp, 16);
}

void McV16(const uint8_t *src, uint8_t *dst, int32_t sp, int32_t dp)
{
  for (int r = 0; r < 16; r++) {
    for (int c = 0; c < 16; c++) {
      const uint8_t *s = src + r * sp + c;
      int t = Tap6(s[-2 * sp], s[-sp], s[0], s[sp], s[2 * sp], s[3 * sp]);
      dst[r * dp + c] = ZarvoClampByte((t + 8) >> 4);
    }
  }
}

void McH16(const uint8_t *src, uint8_t *dst, int32_t sp, int32_t dp)
{
  for (int r = 0; r < 16; r++) {
    for (int c = 0; c < 16; c++) {
      const uint8_t *s = src + r * sp + c;
      dst[r * dp + c] = ZarvoClampByte((Tap6(s[-2], s[-1], s[0], s[1], s[2], s[3]) + 8) >> 4);
    }
  }
}

void McHV16(const uint8_t *src, uint8_t *dst, int32_t sp, int32_t dp)
{
  int16_t h[21][16];  // horizontal pass of rows -2..18, unclamped
  for (int r = 0; r < 21; r++) {
    for (int c = 0; c < 16; c++) {
      const uint8_t *s = src + (r - 2) * sp + c;
      h[r][c] = int16_t((Tap6(s[-2], s[-1], s[0], s[1], s[2], s[3]) + 8) >> 4);
    }
  }
  for (int r = 0; r < 16; r++) {
    for (int c = 0; c < 16; c++) {
      int t = Tap6(h[r][c], h[r + 1][c], h[r + 2][c], h[r + 3][c], h[r + 4][c], h[r + 5][c]);
      dst[r * dp + c] = ZarvoClampByte((t + 8) >> 4);
    }
  }
}

inline int QuarterStep(int a, int b, int f)
{
  switch (f) {
    case 0: return a;
    case 1: return a + ((b - a) >> 2);
    case 2: return (a + b + 1) >> 1;
    default: return b + ((a - b) >> 2);
  }
}

template <int FX, int FY>
struct Quarter8 {
  static void Run(const uint8_t *src, uint8_t *dst, int32_t sp, int32_t dp)
  {
    for (int r = 0; r < 8; r++) {
      for (int c = 0; c < 8; c++) {
        // Only the samples the fraction needs are read: column 8 only for FX, row 8 only for FY.
        const uint8_t *s = src + r * sp + c;
        int h0 = QuarterStep(16 * s[0], FX ? 16 * s[1] : 0, FX);
        int v = h0;
        if (FY) {
          int h1 = QuarterStep(16 * s[sp], FX ? 16 * s[sp + 1] : 0, FX);
          v = QuarterStep(h0, h1, FY);
        }
        dst[r * dp + c] = ZarvoClampByte((v + 8) >> 4);
      }
    }
  }
};

}  // namespace

void ZarvoGen2McInitC(ZarvoGen2Dsp *dsp)
{
  dsp->mcHalf[0] = McCopy16;
  dsp->mcHalf[1] = McV16;
  dsp->mcHalf[2] = McH16;
  dsp->mcHalf[3] = McHV16;
  ZarvoFillQuarterTable<Quarter8>(dsp->mcQuarter);
}
