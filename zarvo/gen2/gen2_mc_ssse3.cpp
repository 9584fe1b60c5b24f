// SSSE3 generation-2 motion compensation: the six-tap filter's pair sums and the quarter-pel
// weighted sums formed with byte multiply-add, bit-exact with the plain and SSE2 versions.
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

// Eight (s[c], s[c + next]) byte pairs for a multiply-add: the sample beside or below.
inline __m128i Pairs8(const uint8_t *s, int32_t next)
{
  return _mm_unpacklo_epi8(_mm_loadl_epi64((const __m128i *)s),
                           _mm_loadl_epi64((const __m128i *)(s + next)));
}

// Two byte weights (w0, w1) in every 16-bit lane.
inline __m128i ByteWeights(int w0, int w1)
{
  return _mm_set1_epi16(int16_t(w0 | w1 << 8));
}

// The 16x16 quarter-pel kernels with sums; fx = 0 pairs each row with the next one instead.
template <int FX, int FY>
struct Quarter16 {
  static void Run(const uint8_t *src, uint8_t *dst, int32_t sp, int32_t dp)
  {
    if (FX != 0 && (FY == 0 || FY == 2)) {
      ZarvoQuarter16Sums<SumRow16, FX, FY>(src, dst, sp, dp);
      return;
    }
    if (FX != 0) {
      // Odd fy: each row's pairs weighted for the row above and the row below, all 16 weights
      // in the multiply-adds, in place of a multiply by 3 of the horizontal sums.
      const __m128i top = ByteWeights((4 - FX) * (4 - FY), FX * (4 - FY));
      const __m128i bottom = ByteWeights((4 - FX) * FY, FX * FY), round = _mm_set1_epi16(8);
      __m128i a = Load(src), b = Load(src + 1);
      __m128i lo0 = _mm_unpacklo_epi8(a, b), hi0 = _mm_unpackhi_epi8(a, b);
      for (int r = 0; r < 16; r++) {
        a = Load(src + (r + 1) * sp);
        b = Load(src + (r + 1) * sp + 1);
        const __m128i lo1 = _mm_unpacklo_epi8(a, b), hi1 = _mm_unpackhi_epi8(a, b);
        const __m128i lo =
            _mm_add_epi16(_mm_maddubs_epi16(lo0, top), _mm_maddubs_epi16(lo1, bottom));
        const __m128i hi =
            _mm_add_epi16(_mm_maddubs_epi16(hi0, top), _mm_maddubs_epi16(hi1, bottom));
        _mm_storeu_si128((__m128i *)(dst + r * dp),
                         _mm_packus_epi16(_mm_srli_epi16(_mm_add_epi16(lo, round), 4),
                                          _mm_srli_epi16(_mm_add_epi16(hi, round), 4)));
        lo0 = lo1;
        hi0 = hi1;
      }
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

// The 8x8 quarter-pel kernels with sums. Each output is the sum of its four samples weighted
// (4 - fx, fx) x (4 - fy, fy), 16 in all, rounded once; with one fraction 0 the pair lies along
// the other direction with weights 4 (4 - f, f). Two rows per pack, as the SSE2 kernels.
template <int FX, int FY>
struct Quarter8 {
  static void Run(const uint8_t *src, uint8_t *dst, int32_t sp, int32_t dp)
  {
    const __m128i round = _mm_set1_epi16(8);
    auto put = [&](int r, __m128i v0, __m128i v1) {
      const __m128i o = _mm_packus_epi16(_mm_srli_epi16(_mm_add_epi16(v0, round), 4),
                                         _mm_srli_epi16(_mm_add_epi16(v1, round), 4));
      _mm_storel_epi64((__m128i *)(dst + r * dp), o);
      _mm_storeh_pd((double *)(dst + (r + 1) * dp), _mm_castsi128_pd(o));
    };
    if (FX == 0 || FY == 0) {
      const int f = FX + FY;
      const int32_t next = FX ? 1 : sp;
      const __m128i w = ByteWeights(4 * (4 - f), 4 * f);
      for (int r = 0; r < 8; r += 2)
        put(r, _mm_maddubs_epi16(Pairs8(src + r * sp, next), w),
            _mm_maddubs_epi16(Pairs8(src + (r + 1) * sp, next), w));
      return;
    }
    const __m128i top = ByteWeights((4 - FX) * (4 - FY), FX * (4 - FY));
    const __m128i bottom = ByteWeights((4 - FX) * FY, FX * FY);
    __m128i p0 = Pairs8(src, 1);
    for (int r = 0; r < 8; r += 2) {
      const __m128i p1 = Pairs8(src + (r + 1) * sp, 1), p2 = Pairs8(src + (r + 2) * sp, 1);
      put(r, _mm_add_epi16(_mm_maddubs_epi16(p0, top), _mm_maddubs_epi16(p1, bottom)),
          _mm_add_epi16(_mm_maddubs_epi16(p1, top), _mm_maddubs_epi16(p2, bottom)));
      p0 = p2;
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
  ZarvoMcFn sums[16], sums8[16];
  ZarvoFillQuarterTable<Quarter16>(sums);
  ZarvoFillQuarterTable<Quarter8>(sums8);
  for (int i = 0; i < 16; i++) {
    if (i == 0 || i == 2 || i == 8) continue;
    dsp->mcQuarter16[i] = sums[i];
    dsp->mcQuarter[i] = sums8[i];
  }
}
