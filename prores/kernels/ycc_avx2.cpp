// The full-size 4:2:2 r4fl and y416 members in 256-bit registers: r4fl converts eight floats at a
// time, takes the odd pixels' chroma from one lane permutation and transposes two groups of four
// pixels at a time; y416 codes both halves of a row (or both chroma rows) in one register. The
// same operations in the same order as the plain kernels; the stores stay 16-byte (or 4-byte)
// streaming stores, as the 128-bit members make them. Built with AVX2.
#include <immintrin.h>

#include "prores/kernels/ycc.h"

namespace {

enum Store { kStream16, kStream4 };

template <Store S>
inline void Put(uint8_t *p, __m128 v)
{
  if (S == kStream16) {
    _mm_stream_ps((float *)p, v);
  } else {
    const __m128i x = _mm_castps_si128(v);
    int *q = (int *)p;
    _mm_stream_si32(q, _mm_cvtsi128_si32(x));
    _mm_stream_si32(q + 1, _mm_extract_epi32(x, 1));
    _mm_stream_si32(q + 2, _mm_extract_epi32(x, 2));
    _mm_stream_si32(q + 3, _mm_extract_epi32(x, 3));
  }
}

template <Store S>
inline void Put(uint8_t *p, __m128i v)
{
  Put<S>(p, _mm_castsi128_ps(v));
}

// Two 8-sample block rows side by side.
inline __m256i Load2(const int16_t *lo, const int16_t *hi)
{
  return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128((const __m128i *)lo)),
                                 _mm_loadu_si128((const __m128i *)hi), 1);
}

// y416: (clamp(s, -4096, 4095) + 4096) * 8 as unsigned 16-bit lanes.
inline __m256i Code16(__m256i v)
{
  v = _mm256_min_epi16(_mm256_max_epi16(v, _mm256_set1_epi16(-4096)), _mm256_set1_epi16(4095));
  return _mm256_xor_si256(_mm256_slli_epi16(v, 3), _mm256_set1_epi16(-32768));
}

template <bool Alpha, Store S>
void RowsY416422(uint8_t *out, const int16_t *s, int32_t outStride, int32_t rows, const uint8_t *alpha,
                 int32_t alphaStride, int32_t)
{
  for (int y = 0; y < rows; y++) {
    const int h = y >> 3, t = (y & 7) * 8;
    const __m256i Y = Code16(Load2(s + (2 * h) * 64 + t, s + (2 * h + 1) * 64 + t));  // pixels 0-7 | 8-15
    const __m256i v = Code16(Load2(s + (4 + 2 * h) * 64 + t, s + (5 + 2 * h) * 64 + t));  // Cb | Cr
    // Odd pixels: rounded mean with the next sample; the last one repeats its left neighbour.
    const __m256i next = _mm256_blend_epi16(_mm256_srli_si256(v, 2), _mm256_shufflehi_epi16(v, 0xFF), 0x80);
    const __m256i odd = _mm256_avg_epu16(v, next);
    const __m256i c0 = _mm256_unpacklo_epi16(v, odd), c1 = _mm256_unpackhi_epi16(v, odd);  // pixels 0-7, 8-15
    const __m256i cb = _mm256_permute2x128_si256(c0, c1, 0x20), cr = _mm256_permute2x128_si256(c0, c1, 0x31);
    const __m256i A = Alpha ? _mm256_loadu_si256((const __m256i *)(alpha + intptr_t(y) * alphaStride))
                            : _mm256_set1_epi16(-1);
    const __m256i ayLo = _mm256_unpacklo_epi16(A, Y), ayHi = _mm256_unpackhi_epi16(A, Y);  // 0-3 | 8-11, 4-7 | 12-15
    const __m256i cLo = _mm256_unpacklo_epi16(cb, cr), cHi = _mm256_unpackhi_epi16(cb, cr);
    const __m256i q[4] = {_mm256_unpacklo_epi32(ayLo, cLo), _mm256_unpackhi_epi32(ayLo, cLo),
                          _mm256_unpacklo_epi32(ayHi, cHi), _mm256_unpackhi_epi32(ayHi, cHi)};
    uint8_t *o = out + intptr_t(y) * outStride;
#pragma GCC unroll 4
    for (int k = 0; k < 4; k++) {  // pixels 2k, 2k + 1 and 2k + 8, 2k + 9
      Put<S>(o + 16 * k, _mm256_castsi256_si128(q[k]));
      Put<S>(o + 64 + 16 * k, _mm256_extracti128_si256(q[k], 1));
    }
  }
}

// (clamp(s, -4096, 4064) + offset) times the factor, for the eight samples of a block row.
inline __m256 Floats(const int16_t *p, int offset)
{
  __m128i v = _mm_loadu_si128((const __m128i *)p);
  v = _mm_min_epi16(_mm_max_epi16(v, _mm_set1_epi16(-4096)), _mm_set1_epi16(4064));
  v = _mm_add_epi16(v, _mm_set1_epi16(int16_t(offset)));
  return _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(v)), _mm256_set1_ps(kProResR4flScale));
}

template <bool Alpha, Store S>
void RowsR4fl422(uint8_t *out, const int16_t *s, int32_t outStride, int32_t rows, const uint8_t *alpha,
                 int32_t alphaStride, int32_t)
{
  const __m256i nextLane = _mm256_setr_epi32(1, 2, 3, 4, 5, 6, 7, 7);
  const __m256 half = _mm256_set1_ps(0.5f);
  for (int y = 0; y < rows; y++) {
    const int h = y >> 3, t = (y & 7) * 8;
    const __m256 yl = Floats(s + (2 * h) * 64 + t, 3584), yr = Floats(s + (2 * h + 1) * 64 + t, 3584);
    // Pixels 0-3 | 8-11 and 4-7 | 12-15: the order the chroma interleave below gives.
    const __m256 Y0 = _mm256_permute2f128_ps(yl, yr, 0x20), Y1 = _mm256_permute2f128_ps(yl, yr, 0x31);
    __m256 C[2][2];
#pragma GCC unroll 2
    for (int c = 0; c < 2; c++) {
      const __m256 v = Floats(s + (4 + 2 * h + c) * 64 + t, 4096);
      // Odd pixels: (c_k + c_k+1) rounded, then halved; the last sample pairs with itself.
      const __m256 odd = _mm256_mul_ps(_mm256_add_ps(v, _mm256_permutevar8x32_ps(v, nextLane)), half);
      C[c][0] = _mm256_unpacklo_ps(v, odd);  // pixels 0-3 | 8-11
      C[c][1] = _mm256_unpackhi_ps(v, odd);  // pixels 4-7 | 12-15
    }
    uint8_t *o = out + intptr_t(y) * outStride;
    const float *a = Alpha ? (const float *)(alpha + intptr_t(y) * alphaStride) : nullptr;
#pragma GCC unroll 2
    for (int i = 0; i < 2; i++) {
      // Group i holds pixels 4i..4i+3 in its low half and 4i+8..4i+11 in its high half.
      const __m256 A = Alpha ? _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(a + 4 * i)),
                                                    _mm_loadu_ps(a + 4 * i + 8), 1)
                             : _mm256_set1_ps(1.0f);
      const __m256 Yi = i ? Y1 : Y0, cb = C[0][i], cr = C[1][i];
      const __m256 t0 = _mm256_unpacklo_ps(A, Yi), t1 = _mm256_unpackhi_ps(A, Yi);
      const __m256 t2 = _mm256_unpacklo_ps(cb, cr), t3 = _mm256_unpackhi_ps(cb, cr);
      const __m256 px[4] = {_mm256_shuffle_ps(t0, t2, 0x44), _mm256_shuffle_ps(t0, t2, 0xEE),
                            _mm256_shuffle_ps(t1, t3, 0x44), _mm256_shuffle_ps(t1, t3, 0xEE)};
#pragma GCC unroll 4
      for (int k = 0; k < 4; k++) {
        Put<S>(o + 16 * (4 * i + k), _mm256_castps256_ps128(px[k]));
        Put<S>(o + 16 * (4 * i + k + 8), _mm256_extractf128_ps(px[k], 1));
      }
    }
  }
}

}  // namespace

// Each member with its unaligned twin (4-byte streaming stores).
#define PRORES_AVX2_PAIR(name, body, alpha)                                                                   \
  void name(uint8_t *o, const int16_t *s, int32_t os, int32_t r, const uint8_t *a, int32_t as, int32_t m)          \
  {                                                                                                             \
    body<alpha, kStream16>(o, s, os, r, a, as, m);                                                              \
  }                                                                                                             \
  void name##Unaligned(uint8_t *o, const int16_t *s, int32_t os, int32_t r, const uint8_t *a, int32_t as, int32_t m) \
  {                                                                                                             \
    body<alpha, kStream4>(o, s, os, r, a, as, m);                                                               \
  }
PRORES_AVX2_PAIR(ProResRowsR4fl422Avx2, RowsR4fl422, false)
PRORES_AVX2_PAIR(ProResRowsR4fl422AlphaAvx2, RowsR4fl422, true)
PRORES_AVX2_PAIR(ProResRowsY416422Avx2, RowsY416422, false)
PRORES_AVX2_PAIR(ProResRowsY416422AlphaAvx2, RowsY416422, true)
#undef PRORES_AVX2_PAIR
