// SSE2 generation-2 motion compensation: six-tap half-pel kernels with 16-bit multiplies and the
// quarter-pel kernels, bit-exact with the plain versions.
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

inline __m128i Load(const uint8_t *p)
{
  return _mm_loadu_si128((const __m128i *)p);
}

// Destinations need not be aligned: the encoder's half-sample search writes at odd columns.
void McCopy16(const uint8_t *src, uint8_t *dst, int32_t sp, int32_t dp)
{
  for (int r = 0; r < 16; r++) _mm_storeu_si128((__m128i *)(dst + r * dp), Load(src + r * sp));
}

void McV16(const uint8_t *src, uint8_t *dst, int32_t sp, int32_t dp)
{
  // Rows -2..2 around the first output row, rotated down one row per output row.
  __m128i a = Load(src - 2 * sp), b = Load(src - sp), c = Load(src), d = Load(src + sp),
          e = Load(src + 2 * sp);
  for (int r = 0; r < 16; r++) {
    const __m128i f = Load(src + (r + 3) * sp);
    const __m128i lo = ZarvoTap6Epi16(Lo(a), Lo(b), Lo(c), Lo(d), Lo(e), Lo(f));
    const __m128i hi = ZarvoTap6Epi16(Hi(a), Hi(b), Hi(c), Hi(d), Hi(e), Hi(f));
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
  __m128i a = Load(s - 2), b = Load(s - 1), c = Load(s), d = Load(s + 1), e = Load(s + 2),
          f = Load(s + 3);
  *lo = ZarvoRound4Epi16(ZarvoTap6Epi16(Lo(a), Lo(b), Lo(c), Lo(d), Lo(e), Lo(f)));
  *hi = ZarvoRound4Epi16(ZarvoTap6Epi16(Hi(a), Hi(b), Hi(c), Hi(d), Hi(e), Hi(f)));
}

template <int F>
inline __m128i Step(__m128i a, __m128i b)
{
  if (F == 0) return a;
  if (F == 1) return _mm_add_epi16(a, _mm_srai_epi16(_mm_sub_epi16(b, a), 2));
  if (F == 2) return _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(a, b), _mm_set1_epi16(1)), 1);
  return _mm_add_epi16(b, _mm_srai_epi16(_mm_sub_epi16(a, b), 2));
}

template <int FX>
inline __m128i QuarterRow(const uint8_t *s)
{
  __m128i a = _mm_slli_epi16(Lo(_mm_loadl_epi64((const __m128i *)s)), 4);
  if (FX == 0) return a;
  __m128i b = _mm_slli_epi16(Lo(_mm_loadl_epi64((const __m128i *)(s + 1))), 4);
  return Step<FX>(a, b);
}

template <int FX, int FY>
struct Quarter8 {
  static void Run(const uint8_t *src, uint8_t *dst, int32_t sp, int32_t dp)
  {
    __m128i h0 = QuarterRow<FX>(src);
    for (int r = 0; r < 8; r++) {
      __m128i v = h0;
      if (FY) {
        __m128i h1 = QuarterRow<FX>(src + (r + 1) * sp);
        v = Step<FY>(h0, h1);
        h0 = h1;
      } else if (r < 7) {
        h0 = QuarterRow<FX>(src + (r + 1) * sp);
      }
      __m128i o = ZarvoRound4Epi16(v);
      _mm_storel_epi64((__m128i *)(dst + r * dp), _mm_packus_epi16(o, o));
    }
  }
};

}  // namespace

void ZarvoGen2McInitSse2(ZarvoGen2Dsp *dsp)
{
  dsp->mcHalf[0] = McCopy16;
  dsp->mcHalf[1] = McV16;
  dsp->mcHalf[2] = ZarvoMcH16<HRow>;
  dsp->mcHalf[3] = ZarvoMcHV16<HRow>;
  ZarvoFillQuarterTable<Quarter8>(dsp->mcQuarter);
}
