// Pieces shared by the vector inverse transforms of several instruction sets. Every function has
// internal linkage: each file that includes this header compiles its own copy for its own
// instruction set, so no copy built for a newer set can stand in for an older one at link time.
#pragma once

#include <immintrin.h>

#include <cstdint>

// Per row constant set: madd weights for the pairs (x0,x4), (x2,x6), (x1,x5), (x3,x7).
struct ProResRowWeights {
  alignas(16) int16_t w04[8], w26[8], w15[8], w37[8];
};
// By constant set 1 to 4 (entry 0 unused).
extern const ProResRowWeights kProResRowWeights[5];

namespace prores_idct_vector {

static inline __m128i Dequant(const int16_t *c, const int16_t *m)
{
  __m128i p = _mm_mullo_epi16(_mm_loadu_si128((const __m128i *)c), _mm_loadu_si128((const __m128i *)m));
  return _mm_srai_epi16(p, 1);
}

// Row transform of one dequantised row: y0..y3 in lo, y4..y7 in hi (32-bit wrapping sums).
static inline void Row8(__m128i x, const ProResRowWeights &w, __m128i rounder, __m128i &lo, __m128i &hi)
{
  __m128i t = _mm_unpacklo_epi16(x, _mm_srli_si128(x, 8));  // x0 x4 x1 x5 x2 x6 x3 x7
  __m128i p04 = _mm_shuffle_epi32(t, 0x00), p15 = _mm_shuffle_epi32(t, 0x55);
  __m128i p26 = _mm_shuffle_epi32(t, 0xAA), p37 = _mm_shuffle_epi32(t, 0xFF);
  __m128i e = _mm_add_epi32(_mm_madd_epi16(p04, _mm_load_si128((const __m128i *)w.w04)),
                            _mm_madd_epi16(p26, _mm_load_si128((const __m128i *)w.w26)));
  e = _mm_add_epi32(e, rounder);
  __m128i o = _mm_add_epi32(_mm_madd_epi16(p15, _mm_load_si128((const __m128i *)w.w15)),
                            _mm_madd_epi16(p37, _mm_load_si128((const __m128i *)w.w37)));
  lo = _mm_add_epi32(e, o);
  hi = _mm_shuffle_epi32(_mm_sub_epi32(e, o), 0x1B);
}

#ifdef __AVX__
// The single-precision column pass on eight rows of eight columns, in the plain member's order.
static inline void FloatColumns8(const __m256 *Y, int precision, __m256 *out)
{
  const __m256 tan1 = _mm256_set1_ps(float(0.19891236737965800691));
  const __m256 tan2 = _mm256_set1_ps(float(0.41421356237309504880));
  const __m256 tan3 = _mm256_set1_ps(float(0.66817863791929891999));
  const __m256 cos4 = _mm256_set1_ps(float(0.70710678118654752440));
  const __m256 K = _mm256_set1_ps(float(1 << (precision - 1)) + 0.5f);
  __m256 tp35 = _mm256_add_ps(_mm256_mul_ps(Y[5], tan3), Y[3]);
  __m256 m35 = _mm256_sub_ps(Y[5], _mm256_mul_ps(Y[3], tan3));
  __m256 tp17 = _mm256_add_ps(_mm256_mul_ps(Y[7], tan1), Y[1]);
  __m256 tm17 = _mm256_sub_ps(_mm256_mul_ps(Y[1], tan1), Y[7]);
  __m256 d1 = _mm256_sub_ps(tp17, tp35), b0 = _mm256_add_ps(tp17, tp35);
  __m256 d2 = _mm256_sub_ps(tm17, m35), b3 = _mm256_add_ps(tm17, m35);
  __m256 b1 = _mm256_mul_ps(_mm256_add_ps(d1, d2), cos4), b2 = _mm256_mul_ps(_mm256_sub_ps(d1, d2), cos4);
  __m256 tp26 = _mm256_add_ps(_mm256_mul_ps(Y[6], tan2), Y[2]);
  __m256 tm26 = _mm256_sub_ps(_mm256_mul_ps(Y[2], tan2), Y[6]);
  __m256 z = _mm256_add_ps(Y[0], K);
  __m256 tp04 = _mm256_add_ps(Y[4], z), tm04 = _mm256_sub_ps(z, Y[4]);
  __m256 a0 = _mm256_add_ps(tp04, tp26), a3 = _mm256_sub_ps(tp04, tp26);
  __m256 a1 = _mm256_add_ps(tm04, tm26), a2 = _mm256_sub_ps(tm04, tm26);
  out[0] = _mm256_add_ps(a0, b0);
  out[1] = _mm256_add_ps(a1, b1);
  out[2] = _mm256_add_ps(a2, b2);
  out[3] = _mm256_add_ps(a3, b3);
  out[4] = _mm256_sub_ps(a3, b3);
  out[5] = _mm256_sub_ps(a2, b2);
  out[6] = _mm256_sub_ps(a1, b1);
  out[7] = _mm256_sub_ps(a0, b0);
}

// S = 2^(P-28), the exact scale of the row sums, from its exponent bits.
static inline __m256 RowScale(int precision)
{
  return _mm256_castsi256_ps(_mm256_set1_epi32((127 + precision - 28) << 23));
}
#endif

}  // namespace prores_idct_vector
