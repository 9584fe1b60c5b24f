// The single-precision 8x8 inverse transform for processors with AVX but not AVX2: the row pass
// in 128-bit integer operations, each row's eight results then one 256-bit register for the
// single-precision column pass. Every lane does the plain member's operations in its order.
#include <immintrin.h>

#include "prores/transform/idct_vector.h"
#include "prores/transform/transform.h"

void ProResIdct8x8Avx256(const int16_t *coeffs, int16_t *out, int precision, const int16_t *dequant)
{
  static const int kSets[8] = {4, 1, 2, 3, 4, 3, 2, 1};
  const __m256 S = prores_idct_vector::RowScale(precision);
  __m256 Y[8];
#pragma GCC unroll 8
  for (int r = 0; r < 8; r++) {
    __m128i lo, hi;
    prores_idct_vector::Row8(prores_idct_vector::Dequant(coeffs + 8 * r, dequant + 8 * r), kProResRowWeights[kSets[r]],
                             _mm_setzero_si128(), lo, hi);
    Y[r] = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_insertf128_si256(_mm256_castsi128_si256(lo), hi, 1)), S);
  }
  __m256 o[8];
  prores_idct_vector::FloatColumns8(Y, precision, o);
  const __m128i offset = _mm_set1_epi16(int16_t(1 << (precision - 1)));
#pragma GCC unroll 8
  for (int r = 0; r < 8; r++) {
    const __m256i v = _mm256_cvttps_epi32(o[r]);
    const __m128i s = _mm_packs_epi32(_mm256_castsi256_si128(v), _mm256_extractf128_si256(v, 1));
    _mm_storeu_si128((__m128i *)(out + 8 * r), _mm_sub_epi16(s, offset));
  }
}
