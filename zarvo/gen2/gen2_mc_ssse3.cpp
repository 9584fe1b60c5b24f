// SSSE3 generation-2 half-pel kernels: the filter's pair sums formed with byte multiply-add,
// bit-exact with the plain and SSE2 versions.
#include <tmmintrin.h>

#include "zarvo/gen2/gen2_kernels.h"
#include "zarvo/gen2/gen2_mc_simd.h"

namespace {

inline __m128i Load(const uint8_t *p)
{
  return _mm_loadu_si128((const __m128i *)p);
}

// Weighted pair sums w (a + b) of two rows as two halves of 16-bit lanes (w: 19, 1 or 2).
inline void Pairs(__m128i a, __m128i b, __m128i *lo, __m128i *hi, int8_t w)
{
  const __m128i k = _mm_set1_epi8(w);
  *lo = _mm_maddubs_epi16(_mm_unpacklo_epi8(a, b), k);
  *hi = _mm_maddubs_epi16(_mm_unpackhi_epi8(a, b), k);
}

// The six-tap sum from the three pair sums 19(p0+p1), (m2+p3), 2(m1+p2).
inline __m128i Combine(__m128i s19, __m128i s1, __m128i s2)
{
  return _mm_sub_epi16(_mm_add_epi16(_mm_srai_epi16(s19, 1), _mm_srai_epi16(s1, 1)), s2);
}

template <int ROWS>
void McV16(const uint8_t *src, uint8_t *dst, int32_t sp, int32_t dp)
{
  // Rows -2..2 around the first output row, rotated down one row per output row.
  __m128i a = Load(src - 2 * sp), b = Load(src - sp), c = Load(src), d = Load(src + sp),
          e = Load(src + 2 * sp);
  // Unrolled: the five-row window then lives in fixed registers instead of being moved along.
#pragma GCC unroll 16
  for (int r = 0; r < ROWS; r++) {
    const __m128i f = Load(src + (r + 3) * sp);
    __m128i a0, a1, b0, b1, c0, c1;
    Pairs(c, d, &a0, &a1, 19);
    Pairs(a, f, &b0, &b1, 1);
    Pairs(b, e, &c0, &c1, 2);
    const __m128i lo = ZarvoRound4Epi16(Combine(a0, b0, c0));
    const __m128i hi = ZarvoRound4Epi16(Combine(a1, b1, c1));
    _mm_storeu_si128((__m128i *)(dst + r * dp), _mm_packus_epi16(lo, hi));
    a = b;
    b = c;
    c = d;
    d = e;
    e = f;
  }
}

// Shuffles that pair bytes (c+i, c+j) for eight outputs c from a load that starts at column
// `base` relative to the first output.
template <int I, int J, int BASE>
inline __m128i PairShuffle()
{
  return _mm_setr_epi8(I - BASE, J - BASE, 1 + I - BASE, 1 + J - BASE, 2 + I - BASE, 2 + J - BASE,
                       3 + I - BASE, 3 + J - BASE, 4 + I - BASE, 4 + J - BASE, 5 + I - BASE,
                       5 + J - BASE, 6 + I - BASE, 6 + J - BASE, 7 + I - BASE, 7 + J - BASE);
}

// Eight outputs from 16 bytes loaded at column -2 relative to the first output.
inline __m128i HEight(__m128i v)
{
  __m128i s19 = _mm_maddubs_epi16(_mm_shuffle_epi8(v, PairShuffle<0, 1, -2>()), _mm_set1_epi8(19));
  __m128i s1 = _mm_maddubs_epi16(_mm_shuffle_epi8(v, PairShuffle<-2, 3, -2>()), _mm_set1_epi8(1));
  __m128i s2 = _mm_maddubs_epi16(_mm_shuffle_epi8(v, PairShuffle<-1, 2, -2>()), _mm_set1_epi8(2));
  return ZarvoRound4Epi16(Combine(s19, s1, s2));
}

// One row of 16 outputs; the loads cover columns -2..13 and 3..18.
inline void HRow(const uint8_t *s, __m128i *lo, __m128i *hi)
{
  *lo = HEight(Load(s - 2));
  // Outputs 8..15 from the load at column 3: shift it so that it starts at column 6.
  *hi = HEight(_mm_srli_si128(Load(s + 3), 3));
}

// The reduced pair weights (w0, w1) of a fraction as bytes for a multiply-add: 3a + b, a + b or
// a + 3b.
template <int F>
inline __m128i PairWeights()
{
  return _mm_set1_epi16(F == 1 ? 0x0103 : F == 2 ? 0x0101 : 0x0301);
}

// A source row's 16 horizontal sums of the 16x16 quarter-pel kernels: each (sample, next sample)
// pair weighted by one byte multiply-add.
template <int FX>
struct SumRow16 {
  static void Get(const uint8_t *s, __m128i *lo, __m128i *hi)
  {
    const __m128i a = Load(s);
    if (FX == 0) {
      *lo = _mm_unpacklo_epi8(a, _mm_setzero_si128());
      *hi = _mm_unpackhi_epi8(a, _mm_setzero_si128());
      return;
    }
    const __m128i b = Load(s + 1), w = PairWeights<FX>();
    *lo = _mm_maddubs_epi16(_mm_unpacklo_epi8(a, b), w);
    *hi = _mm_maddubs_epi16(_mm_unpackhi_epi8(a, b), w);
  }
};

// The 16x16 quarter-pel kernels with sums; fx = 0 pairs each row with the next one instead.
template <int FX, int FY>
struct Quarter16 {
  static void Run(const uint8_t *src, uint8_t *dst, int32_t sp, int32_t dp)
  {
    if (FX != 0) {
      ZarvoQuarter16Sums<SumRow16, FX, FY>(src, dst, sp, dp);
      return;
    }
    const __m128i w = PairWeights<FY>();
    __m128i a = Load(src);
    for (int r = 0; r < 16; r++) {
      const __m128i b = Load(src + (r + 1) * sp);
      const __m128i lo = ZarvoQuarterRound<0, FY>(_mm_maddubs_epi16(_mm_unpacklo_epi8(a, b), w));
      const __m128i hi = ZarvoQuarterRound<0, FY>(_mm_maddubs_epi16(_mm_unpackhi_epi8(a, b), w));
      _mm_storeu_si128((__m128i *)(dst + r * dp), _mm_packus_epi16(lo, hi));
      a = b;
    }
  }
};

}  // namespace

void ZarvoGen2McInitSsse3(ZarvoGen2Dsp *dsp)
{
  dsp->mcHalf[1] = McV16<16>;
  dsp->mcHalf[2] = ZarvoMcH16<HRow, 16>;
  dsp->mcHalf[3] = ZarvoMcHV16<HRow, 16>;
  dsp->mcHalfTall[1] = McV16<32>;
  dsp->mcHalfTall[2] = ZarvoMcH16<HRow, 32>;
  dsp->mcHalfTall[3] = ZarvoMcHV16<HRow, 32>;
  // The copy and the one-direction halves stay with the SSE2 byte averages.
  ZarvoMcFn sums[16];
  ZarvoFillQuarterTable<Quarter16>(sums);
  for (int i = 0; i < 16; i++)
    if (i != 0 && i != 2 && i != 8) dsp->mcQuarter16[i] = sums[i];
}
