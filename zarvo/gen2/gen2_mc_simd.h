// Vector pieces shared by the generation-2 SSE2 and SSSE3 kernels of the decoder and the encoder:
// loads and the six-tap filter. Everything here has internal linkage: each file that includes it
// keeps its own copies, compiled for that file's instructions (one shared copy chosen by the
// linker could carry SSSE3 instructions into an SSE2 kernel).
#pragma once

#include <emmintrin.h>

#include <cstdint>
#include <cstring>

// Unaligned loads of 16, 8 and 4 bytes (the shorter ones into the low lanes, the rest zero).
static inline __attribute__((always_inline)) __m128i ZarvoLoad16(const void *p)
{
  return _mm_loadu_si128(static_cast<const __m128i *>(p));
}

static inline __attribute__((always_inline)) __m128i ZarvoLoad8(const void *p)
{
  return _mm_loadl_epi64(static_cast<const __m128i *>(p));
}

static inline __attribute__((always_inline)) __m128i ZarvoLoad4(const void *p)
{
  int32_t v;
  memcpy(&v, p, sizeof(v));
  return _mm_cvtsi32_si128(v);
}

// V in every lane, out of the optimizer's sight: GCC turns a multiply by a small constant into
// shifts and adds (four for 19, two for 3), where one multiply by a register does.
template <int V>
static inline __m128i ZarvoOpaqueEpi16()
{
  __m128i k = _mm_set1_epi16(V);
  __asm__("" : "+x"(k));
  return k;
}

static inline __m128i ZarvoWeight19()
{
  return ZarvoOpaqueEpi16<19>();
}

// The six-tap sum on eight 16-bit lanes, with the filter's separate halvings; k19 holds 19 in
// every lane (ZarvoWeight19).
static inline __m128i ZarvoTap6Epi16(__m128i m2, __m128i m1, __m128i p0, __m128i p1, __m128i p2,
                              __m128i p3, __m128i k19)
{
  __m128i a = _mm_srai_epi16(_mm_mullo_epi16(_mm_add_epi16(p0, p1), k19), 1);
  __m128i b = _mm_srai_epi16(_mm_add_epi16(m2, p3), 1);
  __m128i c = _mm_slli_epi16(_mm_add_epi16(m1, p2), 1);
  return _mm_sub_epi16(_mm_add_epi16(a, b), c);
}

static inline __m128i ZarvoRound4Epi16(__m128i t)
{
  return _mm_srai_epi16(_mm_add_epi16(t, _mm_set1_epi16(8)), 4);
}

// Vertical six-tap pass over ROWS + 5 rows of 16 intermediate 16-bit values (the both-half
// kernels).
template <int ROWS>
static inline void ZarvoMcVertical16FromTemp(const int16_t (*h)[16], uint8_t *dst, int32_t dp)
{
  const __m128i k19 = ZarvoWeight19();
#pragma GCC unroll 16
  for (int r = 0; r < ROWS; r++) {
    __m128i out[2];
    for (int half = 0; half < 2; half++) {
      const int16_t *c = &h[r][8 * half];
      __m128i t = ZarvoTap6Epi16(
          _mm_load_si128((const __m128i *)c), _mm_load_si128((const __m128i *)(c + 16)),
          _mm_load_si128((const __m128i *)(c + 32)), _mm_load_si128((const __m128i *)(c + 48)),
          _mm_load_si128((const __m128i *)(c + 64)), _mm_load_si128((const __m128i *)(c + 80)),
          k19);
      out[half] = ZarvoRound4Epi16(t);
    }
    _mm_storeu_si128((__m128i *)(dst + r * dp), _mm_packus_epi16(out[0], out[1]));
  }
}

typedef void (*ZarvoHRowFn)(const uint8_t *s, __m128i *lo, __m128i *hi);

// Horizontal and both-half kernels around a row filter that yields 16 rounded 16-bit outputs;
// ROWS is 16 for the table entries and 32 for two stacked quarters of one vector.
// Destinations need not be aligned: the encoder builds its half-pel planes at any column.
template <ZarvoHRowFn HROW, int ROWS>
static void ZarvoMcH16(const uint8_t *src, uint8_t *dst, int32_t sp, int32_t dp)
{
#pragma GCC unroll 32
  for (int r = 0; r < ROWS; r++) {
    __m128i lo, hi;
    HROW(src + r * sp, &lo, &hi);
    _mm_storeu_si128((__m128i *)(dst + r * dp), _mm_packus_epi16(lo, hi));
  }
}

// The first pass of the both-half kernels: rows -2..ROWS+2 through the row filter into h.
template <ZarvoHRowFn HROW, int ROWS>
static inline void ZarvoMcRowsToTemp(const uint8_t *src, int32_t sp, int16_t (*h)[16])
{
#pragma GCC unroll 37
  for (int r = 0; r < ROWS + 5; r++) {
    __m128i lo, hi;
    HROW(src + (r - 2) * sp, &lo, &hi);
    _mm_store_si128((__m128i *)h[r], lo);
    _mm_store_si128((__m128i *)(h[r] + 8), hi);
  }
}

template <ZarvoHRowFn HROW, int ROWS>
static void ZarvoMcHV16(const uint8_t *src, uint8_t *dst, int32_t sp, int32_t dp)
{
  alignas(16) int16_t h[ROWS + 5][16];
  ZarvoMcRowsToTemp<HROW, ROWS>(src, sp, h);
  ZarvoMcVertical16FromTemp<ROWS>(h, dst, dp);
}

// The quarter-pel steps divide multiples of 4 (or add even sums) only, so they never truncate:
// the result is the bilinear sum of the four samples with weights (4 - fx, fx) x (4 - fy, fy),
// rounded once. The kernels form it with the smallest weights each fraction allows:
// w0 a + w1 b with the pair's weights divided by their common factor (fraction 0: 1 x a,
// fraction 2: a + b, fractions 1 and 3: 3a + b or a + 3b).
constexpr int ZarvoQuarterTotal(int f)
{
  return f == 0 ? 1 : f == 2 ? 2 : 4;
}

template <int F>
static inline __m128i ZarvoQuarterMix(__m128i a, __m128i b)
{
  if (F == 0) return a;
  if (F == 2) return _mm_add_epi16(a, b);
  if (F == 1) return _mm_add_epi16(_mm_mullo_epi16(a, ZarvoOpaqueEpi16<3>()), b);
  return _mm_add_epi16(a, _mm_mullo_epi16(b, ZarvoOpaqueEpi16<3>()));
}

// Eight samples of a row as 16-bit lanes.
static inline __m128i ZarvoRow8Epi16(const uint8_t *p)
{
  return _mm_unpacklo_epi8(_mm_loadl_epi64((const __m128i *)p), _mm_setzero_si128());
}

// A row of eight samples weighed horizontally by fraction FX (reduced weights as above), as
// 16-bit lanes; column 8 is read only when FX is not 0. The decoder's 8x8 kernels and the
// encoder's chroma SADs form their predictions from it.
template <int FX>
static inline __m128i ZarvoQuarterRow8(const uint8_t *s)
{
  if (FX == 0) return ZarvoRow8Epi16(s);
  return ZarvoQuarterMix<FX>(ZarvoRow8Epi16(s), ZarvoRow8Epi16(s + 1));
}

// The weighted sum of a fraction pair divided by its total weight, rounded.
template <int FX, int FY>
static inline __m128i ZarvoQuarterRound(__m128i v)
{
  constexpr int total = ZarvoQuarterTotal(FX) * ZarvoQuarterTotal(FY);
  constexpr int shift = total == 2 ? 1 : total == 4 ? 2 : total == 8 ? 3 : 4;
  return _mm_srli_epi16(_mm_add_epi16(v, _mm_set1_epi16(total / 2)), shift);
}

// 16x16 quarter-pel outputs, a whole row per step: ROW<FX>::Get yields a source row's 16
// horizontal sums (weights reduced as above) as two halves of 16-bit lanes.
template <template <int> class ROW, int FX, int FY>
static void ZarvoQuarter16Sums(const uint8_t *src, uint8_t *dst, int32_t sp, int32_t dp)
{
  __m128i lo0 = _mm_setzero_si128(), hi0 = lo0;
  if (FY) ROW<FX>::Get(src, &lo0, &hi0);
  for (int r = 0; r < 16; r++) {
    __m128i lo, hi;
    if (FY) {
      __m128i lo1, hi1;
      ROW<FX>::Get(src + (r + 1) * sp, &lo1, &hi1);
      lo = ZarvoQuarterMix<FY>(lo0, lo1);
      hi = ZarvoQuarterMix<FY>(hi0, hi1);
      lo0 = lo1;
      hi0 = hi1;
    } else {
      ROW<FX>::Get(src + r * sp, &lo, &hi);
    }
    lo = ZarvoQuarterRound<FX, FY>(lo);
    hi = ZarvoQuarterRound<FX, FY>(hi);
    _mm_storeu_si128((__m128i *)(dst + r * dp), _mm_packus_epi16(lo, hi));
  }
}
