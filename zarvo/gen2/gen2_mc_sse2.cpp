// SSE2 generation-2 motion compensation: six-tap half-pel kernels with 16-bit multiplies and the
// quarter-pel kernels (8x8, and 16x16 for four quarters of one vector), bit-exact with the plain
// versions.
#include "zarvo/gen2/gen2_kernels.h"
#include "zarvo/gen2/gen2_mc_simd.h"

namespace {

inline __m128i Lo(__m128i v)
{
  return _mm_unpacklo_epi8(v, _mm_setzero_si128());
}

inline __m128i Hi(__m128i v)
{
  return _mm_unpackhi_epi8(v, _mm_setzero_si128());
}

// Destinations need not be aligned: the encoder's half-sample search writes at odd columns.
template <int ROWS>
void McCopy16(const uint8_t *src, uint8_t *dst, int32_t sp, int32_t dp)
{
#pragma GCC unroll 32
  for (int r = 0; r < ROWS; r++) _mm_storeu_si128((__m128i *)(dst + r * dp), ZarvoLoad16(src + r * sp));
}

template <int ROWS>
void McV16(const uint8_t *src, uint8_t *dst, int32_t sp, int32_t dp)
{
  // Rows -2..2 around the first output row, rotated down one row per output row.
  __m128i a = ZarvoLoad16(src - 2 * sp), b = ZarvoLoad16(src - sp), c = ZarvoLoad16(src), d = ZarvoLoad16(src + sp),
          e = ZarvoLoad16(src + 2 * sp);
  const __m128i k19 = ZarvoWeight19();
  for (int r = 0; r < ROWS; r++) {
    const __m128i f = ZarvoLoad16(src + (r + 3) * sp);
    const __m128i lo = ZarvoTap6Epi16(Lo(a), Lo(b), Lo(c), Lo(d), Lo(e), Lo(f), k19);
    const __m128i hi = ZarvoTap6Epi16(Hi(a), Hi(b), Hi(c), Hi(d), Hi(e), Hi(f), k19);
    _mm_storeu_si128((__m128i *)(dst + r * dp),
                    _mm_packus_epi16(ZarvoRound4Epi16(lo), ZarvoRound4Epi16(hi)));
    a = b;
    b = c;
    c = d;
    d = e;
    e = f;
  }
}

// Horizontal six-tap of one row of 16 outputs as two halves of 16-bit values; reads -2..18.
inline void HRow(const uint8_t *s, __m128i *lo, __m128i *hi)
{
  __m128i a = ZarvoLoad16(s - 2), b = ZarvoLoad16(s - 1), c = ZarvoLoad16(s), d = ZarvoLoad16(s + 1), e = ZarvoLoad16(s + 2),
          f = ZarvoLoad16(s + 3);
  const __m128i k19 = ZarvoWeight19();
  *lo = ZarvoRound4Epi16(ZarvoTap6Epi16(Lo(a), Lo(b), Lo(c), Lo(d), Lo(e), Lo(f), k19));
  *hi = ZarvoRound4Epi16(ZarvoTap6Epi16(Hi(a), Hi(b), Hi(c), Hi(d), Hi(e), Hi(f), k19));
}

// Rows of W = 8 or 16 samples.
template <int W>
inline __m128i LoadRow(const uint8_t *p)
{
  return W == 8 ? _mm_loadl_epi64((const __m128i *)p) : ZarvoLoad16(p);
}

template <int W>
inline void StoreRow(uint8_t *d, __m128i v)
{
  if (W == 8)
    _mm_storel_epi64((__m128i *)d, v);
  else
    _mm_storeu_si128((__m128i *)d, v);
}

// The W x W kernels that need no sums: the copy and the half positions in one direction only
// (the rounded average of two samples). Returns false for the other fractions.
template <int W, int FX, int FY>
inline bool FewTaps(const uint8_t *src, uint8_t *dst, int32_t sp, int32_t dp)
{
  // Unrolled: a copied row is then a load and a store.
  if (FX == 0 && FY == 0) {
#pragma GCC unroll 16
    for (int r = 0; r < W; r++) StoreRow<W>(dst + r * dp, LoadRow<W>(src + r * sp));
    return true;
  }
  if (FX == 2 && FY == 0) {
#pragma GCC unroll 16
    for (int r = 0; r < W; r++) {
      const uint8_t *s = src + r * sp;
      StoreRow<W>(dst + r * dp, _mm_avg_epu8(LoadRow<W>(s), LoadRow<W>(s + 1)));
    }
    return true;
  }
  if (FX == 0 && FY == 2) {
    __m128i a = LoadRow<W>(src);
#pragma GCC unroll 16
    for (int r = 0; r < W; r++) {
      const __m128i b = LoadRow<W>(src + (r + 1) * sp);
      StoreRow<W>(dst + r * dp, _mm_avg_epu8(a, b));
      a = b;
    }
    return true;
  }
  return false;
}

template <int FX, int FY>
struct Quarter8 {
  static void Run(const uint8_t *src, uint8_t *dst, int32_t sp, int32_t dp)
  {
    if (FewTaps<8, FX, FY>(src, dst, sp, dp)) return;
    // Two rows per step: one pack, the upper row stored from the high half.
    __m128i h0 = ZarvoQuarterRow8<FX>(src);
    for (int r = 0; r < 8; r += 2) {
      __m128i v0, v1;
      if (FY) {
        const __m128i h1 = ZarvoQuarterRow8<FX>(src + (r + 1) * sp);
        const __m128i h2 = ZarvoQuarterRow8<FX>(src + (r + 2) * sp);
        v0 = ZarvoQuarterMix<FY>(h0, h1);
        v1 = ZarvoQuarterMix<FY>(h1, h2);
        h0 = h2;
      } else {
        v0 = ZarvoQuarterRow8<FX>(src + r * sp);
        v1 = ZarvoQuarterRow8<FX>(src + (r + 1) * sp);
      }
      const __m128i o =
          _mm_packus_epi16(ZarvoQuarterRound<FX, FY>(v0), ZarvoQuarterRound<FX, FY>(v1));
      StoreRow<8>(dst + r * dp, o);
      _mm_storeh_pd((double *)(dst + (r + 1) * dp), _mm_castsi128_pd(o));
    }
  }
};

// The four chroma quarters of one vector: 16x16 outputs, a whole row per step (16 samples as two
// halves of 16-bit lanes), the same sums as Quarter8.
template <int FX>
inline void QuarterRow16(const uint8_t *s, __m128i *lo, __m128i *hi)
{
  const __m128i a = ZarvoLoad16(s);
  if (FX == 0) {
    *lo = Lo(a);
    *hi = Hi(a);
    return;
  }
  const __m128i b = ZarvoLoad16(s + 1);
  *lo = ZarvoQuarterMix<FX>(Lo(a), Lo(b));
  *hi = ZarvoQuarterMix<FX>(Hi(a), Hi(b));
}

// The rows of the four chroma quarters of one vector as two halves of 16-bit weighted sums.
template <int FX>
struct SumRow16 {
  static void Get(const uint8_t *s, __m128i *lo, __m128i *hi) { QuarterRow16<FX>(s, lo, hi); }
};

template <int FX, int FY>
struct Quarter16 {
  static void Run(const uint8_t *src, uint8_t *dst, int32_t sp, int32_t dp)
  {
    if (FewTaps<16, FX, FY>(src, dst, sp, dp)) return;
    ZarvoQuarter16Sums<SumRow16, FX, FY>(src, dst, sp, dp);
  }
};

}  // namespace

void ZarvoGen2McInitSse2(ZarvoGen2Dsp *dsp)
{
  dsp->mcHalf[0] = McCopy16<16>;
  dsp->mcHalf[1] = McV16<16>;
  dsp->mcHalf[2] = ZarvoMcH16<HRow, 16>;
  dsp->mcHalf[3] = ZarvoMcHV16<HRow, 16>;
  dsp->mcHalfTall[0] = McCopy16<32>;
  dsp->mcHalfTall[1] = McV16<32>;
  dsp->mcHalfTall[2] = ZarvoMcH16<HRow, 32>;
  dsp->mcHalfTall[3] = ZarvoMcHV16<HRow, 32>;
  ZarvoFillQuarterTable<Quarter8>(dsp->mcQuarter);
  ZarvoFillQuarterTable<Quarter16>(dsp->mcQuarter16);
  ZarvoFillQuarterPairTable<ZarvoMcTwice<Quarter8>::K>(dsp->mcQuarterPair);
  ZarvoFillQuarterPairTable<ZarvoMcTwice<Quarter16>::K>(dsp->mcQuarter16Pair);
}
