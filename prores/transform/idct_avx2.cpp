// The single-precision 8x8 inverse transform in 256-bit registers: two rows per multiply-add in
// the row pass, then the column pass on all eight columns of a row at once. Every lane does the
// same operations in the same order as the plain member, so the samples are the same.
// Built with AVX2 and chosen only where the processor and the system support it.
#include <immintrin.h>

#include "prores/transform/idct_common.h"
#include "prores/transform/transform.h"

namespace {

// Madd weights of a row pair: row r in the low 128 bits, row r + 1 in the high ones, for the
// input pairs (x0,x4), (x2,x6), (x1,x5), (x3,x7) as the 128-bit member orders them.
struct PairWeights {
  int16_t w04[16], w26[16], w15[16], w37[16];
};

struct PairTable {
  PairWeights p[4];
  PairTable()
  {
    static const int kSets[8] = {4, 1, 2, 3, 4, 3, 2, 1};
    for (int k = 0; k < 4; k++)
      for (int h = 0; h < 2; h++) {
        const int32_t *s = kProResRowSets[kSets[2 * k + h]];
        prores_idct::RowMaddWeights(s, p[k].w04 + 8 * h, p[k].w26 + 8 * h, p[k].w15 + 8 * h, p[k].w37 + 8 * h);
      }
  }
};

const PairTable kPairs;

inline __m256i Load(const int16_t *p) { return _mm256_loadu_si256((const __m256i *)p); }

// Rows 2k and 2k + 1: dequantised, row-transformed without a rounder, converted and scaled.
inline void RowPair(const int16_t *coeffs, const int16_t *dequant, const PairWeights &w, __m256 S, __m256 &row0,
                    __m256 &row1)
{
  const __m256i x = _mm256_srai_epi16(_mm256_mullo_epi16(Load(coeffs), Load(dequant)), 1);
  const __m256i t = _mm256_unpacklo_epi16(x, _mm256_srli_si256(x, 8));  // x0 x4 x1 x5 x2 x6 x3 x7 per row
  const __m256i p04 = _mm256_shuffle_epi32(t, 0x00), p15 = _mm256_shuffle_epi32(t, 0x55);
  const __m256i p26 = _mm256_shuffle_epi32(t, 0xAA), p37 = _mm256_shuffle_epi32(t, 0xFF);
  const __m256i e = _mm256_add_epi32(_mm256_madd_epi16(p04, Load(w.w04)), _mm256_madd_epi16(p26, Load(w.w26)));
  const __m256i o = _mm256_add_epi32(_mm256_madd_epi16(p15, Load(w.w15)), _mm256_madd_epi16(p37, Load(w.w37)));
  const __m256 lo = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_add_epi32(e, o)), S);  // y0..y3 of both rows
  const __m256 hi = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_shuffle_epi32(_mm256_sub_epi32(e, o), 0x1B)), S);
  row0 = _mm256_permute2f128_ps(lo, hi, 0x20);
  row1 = _mm256_permute2f128_ps(lo, hi, 0x31);
}

// Rows r and r + 1 as samples: truncated, saturated to 16 bits, the level offset removed.
inline void StorePair(int16_t *out, __m256 a, __m256 b, __m256i offset)
{
  const __m256i v = _mm256_packs_epi32(_mm256_cvttps_epi32(a), _mm256_cvttps_epi32(b));
  _mm256_storeu_si256((__m256i *)out, _mm256_sub_epi16(_mm256_permute4x64_epi64(v, 0xD8), offset));
}

}  // namespace

void ProResIdct8x8Avx2(const int16_t *coeffs, int16_t *out, int precision, const int16_t *dequant)
{
  // S = 2^(P-28) from its exponent bits (exact, no division).
  const __m256 S = _mm256_castsi256_ps(_mm256_set1_epi32((127 + precision - 28) << 23));
  __m256 Y[8];
#pragma GCC unroll 4
  for (int k = 0; k < 4; k++) RowPair(coeffs + 16 * k, dequant + 16 * k, kPairs.p[k], S, Y[2 * k], Y[2 * k + 1]);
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
  const __m256i offset = _mm256_set1_epi16(int16_t(1 << (precision - 1)));
  StorePair(out, _mm256_add_ps(a0, b0), _mm256_add_ps(a1, b1), offset);
  StorePair(out + 16, _mm256_add_ps(a2, b2), _mm256_add_ps(a3, b3), offset);
  StorePair(out + 32, _mm256_sub_ps(a3, b3), _mm256_sub_ps(a2, b2), offset);
  StorePair(out + 48, _mm256_sub_ps(a1, b1), _mm256_sub_ps(a0, b0), offset);
}
