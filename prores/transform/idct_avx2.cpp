// The single-precision 8x8 inverse transform in 256-bit registers: two rows per multiply-add in
// the row pass, then the column pass on all eight columns of a row at once. Every lane does the
// same operations in the same order as the plain member, so the samples are the same.
// Built with AVX2 and chosen only where the processor and the system support it.
#include <immintrin.h>

#include "prores/transform/idct_common.h"
#include "prores/transform/idct_vector.h"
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
  const __m256 S = prores_idct_vector::RowScale(precision);
  __m256 Y[8];
#pragma GCC unroll 4
  for (int k = 0; k < 4; k++) RowPair(coeffs + 16 * k, dequant + 16 * k, kPairs.p[k], S, Y[2 * k], Y[2 * k + 1]);
  __m256 o[8];
  prores_idct_vector::FloatColumns8(Y, precision, o);
  const __m256i offset = _mm256_set1_epi16(int16_t(1 << (precision - 1)));
#pragma GCC unroll 4
  for (int r = 0; r < 8; r += 2) StorePair(out + 8 * r, o[r], o[r + 1], offset);
}
