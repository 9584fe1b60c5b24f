// Plain generation-2 motion compensation: 16x16 (and 16x32) half-pel six-tap kernels and 8x8 (and
// 16x16) quarter-pel two-tap kernels, the reference the vector versions are checked against.
#include "zarvo/gen2/gen2_kernels.h"

#include <cstring>

namespace {

inline int Tap6(int m2, int m1, int p0, int p1, int p2, int p3)
{
  return ((19 * (p0 + p1)) >> 1) + ((m2 + p3) >> 1) - 2 * (m1 + p2);
}

// ROWS is 16 for the table entries and 32 for two stacked quarters of one vector.
template <int ROWS>
void McCopy(const uint8_t *src, uint8_t *dst, int32_t sp, int32_t dp)
{
  for (int r = 0; r < ROWS; r++) memcpy(dst + r * dp, src + r * sp, 16);
}

template <int ROWS>
void McV(const uint8_t *src, uint8_t *dst, int32_t sp, int32_t dp)
{
  for (int r = 0; r < ROWS; r++) {
    for (int c = 0; c < 16; c++) {
      const uint8_t *s = src + r * sp + c;
      int t = Tap6(s[-2 * sp], s[-sp], s[0], s[sp], s[2 * sp], s[3 * sp]);
      dst[r * dp + c] = ZarvoClampByte((t + 8) >> 4);
    }
  }
}

template <int ROWS>
void McH(const uint8_t *src, uint8_t *dst, int32_t sp, int32_t dp)
{
  for (int r = 0; r < ROWS; r++) {
    for (int c = 0; c < 16; c++) {
      const uint8_t *s = src + r * sp + c;
      dst[r * dp + c] = ZarvoClampByte((Tap6(s[-2], s[-1], s[0], s[1], s[2], s[3]) + 8) >> 4);
    }
  }
}

template <int ROWS>
void McHV(const uint8_t *src, uint8_t *dst, int32_t sp, int32_t dp)
{
  int16_t h[ROWS + 5][16];  // horizontal pass of rows -2..ROWS+2, unclamped
  for (int r = 0; r < ROWS + 5; r++) {
    for (int c = 0; c < 16; c++) {
      const uint8_t *s = src + (r - 2) * sp + c;
      h[r][c] = int16_t((Tap6(s[-2], s[-1], s[0], s[1], s[2], s[3]) + 8) >> 4);
    }
  }
  for (int r = 0; r < ROWS; r++) {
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

// N x N outputs: 8 for the table entries, 16 for the four chroma quarters of one vector.
template <int N>
struct QuarterN {
  template <int FX, int FY>
  struct K {
    static void Run(const uint8_t *src, uint8_t *dst, int32_t sp, int32_t dp)
    {
      for (int r = 0; r < N; r++) {
        for (int c = 0; c < N; c++) {
          // Only the samples the fraction needs are read: column N only for FX, row N only for FY.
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
};

}  // namespace

void ZarvoGen2McInitC(ZarvoGen2Dsp *dsp)
{
  dsp->mcHalf[0] = McCopy<16>;
  dsp->mcHalf[1] = McV<16>;
  dsp->mcHalf[2] = McH<16>;
  dsp->mcHalf[3] = McHV<16>;
  dsp->mcHalfTall[0] = McCopy<32>;
  dsp->mcHalfTall[1] = McV<32>;
  dsp->mcHalfTall[2] = McH<32>;
  dsp->mcHalfTall[3] = McHV<32>;
  ZarvoFillQuarterTable<QuarterN<8>::K>(dsp->mcQuarter);
  ZarvoFillQuarterTable<QuarterN<16>::K>(dsp->mcQuarter16);
  ZarvoFillQuarterPairTable<ZarvoMcTwice<QuarterN<8>::K>::K>(dsp->mcQuarterPair);
  ZarvoFillQuarterPairTable<ZarvoMcTwice<QuarterN<16>::K>::K>(dsp->mcQuarter16Pair);
}
