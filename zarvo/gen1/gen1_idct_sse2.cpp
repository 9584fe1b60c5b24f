// SSE2 inverse transform of the 8x8 toolkit: four columns (then four rows) per vector, the same
// wrapping 32-bit operations as the plain pass, so the 64 values are identical.
#include <emmintrin.h>

#include "zarvo/gen1/gen1_kernels.h"

namespace {

struct Sse2Ops {
  typedef __m128i V;
  static V Add(V a, V b) { return _mm_add_epi32(a, b); }
  static V Sub(V a, V b) { return _mm_sub_epi32(a, b); }
  // Low 32 bits of four products (SSE2 multiplies two lanes at a time), then >> 11.
  static V MulLo(V a, V b)
  {
    const V even = _mm_mul_epu32(a, b);
    const V odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
    return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                              _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
  }
  static V Mul11(V v, int32_t k) { return _mm_srai_epi32(MulLo(v, _mm_set1_epi32(k)), 11); }
};

inline void Transpose4(__m128i &a, __m128i &b, __m128i &c, __m128i &d)
{
  const __m128i t0 = _mm_unpacklo_epi32(a, b), t1 = _mm_unpacklo_epi32(c, d);
  const __m128i t2 = _mm_unpackhi_epi32(a, b), t3 = _mm_unpackhi_epi32(c, d);
  a = _mm_unpacklo_epi64(t0, t1);
  b = _mm_unpackhi_epi64(t0, t1);
  c = _mm_unpacklo_epi64(t2, t3);
  d = _mm_unpackhi_epi64(t2, t3);
}

// m[r][h]: row r, columns 4h..4h+3 -> t[c][g]: column c, rows 4g..4g+3.
void Transpose8(__m128i (*m)[2], __m128i (*t)[2])
{
  for (int g = 0; g < 2; g++)
    for (int h = 0; h < 2; h++) {
      __m128i a = m[4 * g][h], b = m[4 * g + 1][h], c = m[4 * g + 2][h], d = m[4 * g + 3][h];
      Transpose4(a, b, c, d);
      t[4 * h][g] = a;
      t[4 * h + 1][g] = b;
      t[4 * h + 2][g] = c;
      t[4 * h + 3][g] = d;
    }
}

}  // namespace

void ZarvoGen1IdctSse2(uint32_t *out, const int16_t *coeffs, const int32_t *table)
{
  // Columns: lane = column, vector index = row.
  __m128i cols[8][2];
  for (int h = 0; h < 2; h++) {
    __m128i x[8], o[8];
    for (int j = 0; j < 8; j++) {
      const __m128i c16 =
          _mm_loadl_epi64(reinterpret_cast<const __m128i *>(coeffs + 8 * j + 4 * h));
      const __m128i c32 = _mm_srai_epi32(_mm_unpacklo_epi16(c16, c16), 16);
      const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i *>(table + 8 * j + 4 * h));
      x[j] = _mm_srai_epi32(Sse2Ops::MulLo(c32, t), 11);
    }
    ZarvoGen1Idct8<Sse2Ops>(x, o);
    for (int j = 0; j < 8; j++) cols[j][h] = o[j];
  }
  // Rows: transpose so that a lane is a row, run the same pass, transpose back.
  __m128i rows[8][2], res[8][2];
  Transpose8(cols, rows);
  for (int g = 0; g < 2; g++) {
    __m128i x[8], o[8];
    for (int j = 0; j < 8; j++) x[j] = rows[j][g];
    ZarvoGen1Idct8<Sse2Ops>(x, o);
    for (int j = 0; j < 8; j++) rows[j][g] = o[j];
  }
  Transpose8(rows, res);
  for (int r = 0; r < 8; r++)
    for (int h = 0; h < 2; h++)
      _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 8 * r + 4 * h), res[r][h]);
}
