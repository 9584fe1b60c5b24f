// Vector cost kernels shared by the SSE2 and SSSE3 files; everything here has internal linkage so
// that each file keeps the instructions it was compiled for.
#pragma once

#include <emmintrin.h>

#include <cstdint>

namespace {

inline __m128i LoadRowDiff8(const uint8_t *a, const uint8_t *b)
{
  const __m128i z = _mm_setzero_si128();
  const __m128i x = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(a)), z);
  const __m128i y = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(b)), z);
  return _mm_sub_epi16(x, y);
}

inline void Butterfly(__m128i &x, __m128i &y)
{
  const __m128i s = _mm_add_epi16(x, y);
  y = _mm_sub_epi16(x, y);
  x = s;
}

inline void Transpose8x16(__m128i *r)
{
  const __m128i a0 = _mm_unpacklo_epi16(r[0], r[1]), a1 = _mm_unpackhi_epi16(r[0], r[1]);
  const __m128i a2 = _mm_unpacklo_epi16(r[2], r[3]), a3 = _mm_unpackhi_epi16(r[2], r[3]);
  const __m128i a4 = _mm_unpacklo_epi16(r[4], r[5]), a5 = _mm_unpackhi_epi16(r[4], r[5]);
  const __m128i a6 = _mm_unpacklo_epi16(r[6], r[7]), a7 = _mm_unpackhi_epi16(r[6], r[7]);
  const __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
  const __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
  const __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
  const __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
  r[0] = _mm_unpacklo_epi64(b0, b4);
  r[1] = _mm_unpackhi_epi64(b0, b4);
  r[2] = _mm_unpacklo_epi64(b1, b5);
  r[3] = _mm_unpackhi_epi64(b1, b5);
  r[4] = _mm_unpacklo_epi64(b2, b6);
  r[5] = _mm_unpackhi_epi64(b2, b6);
  r[6] = _mm_unpacklo_epi64(b3, b7);
  r[7] = _mm_unpackhi_epi64(b3, b7);
}

// 8x8 Hadamard cost of eight rows of 16-bit values (in place) as four 32-bit partial sums; Abs is
// the instruction set's absolute value of 16-bit lanes. The last butterfly is folded into a
// maximum (|a + b| + |a - b| = 2 max(|a|, |b|)), summed by a multiply-add with 2.
template <__m128i (*Abs)(__m128i)>
inline __m128i HadamardRows(__m128i *r)
{
  for (int span = 1; span < 8; span *= 2)
    for (int i = 0; i < 8; i++)
      if (!(i & span)) Butterfly(r[i], r[i + span]);
  Transpose8x16(r);
  for (int span = 1; span < 4; span *= 2)
    for (int i = 0; i < 8; i++)
      if (!(i & span)) Butterfly(r[i], r[i + span]);
  const __m128i two = _mm_set1_epi16(2);
  __m128i acc = _mm_setzero_si128();
  for (int i = 0; i < 4; i++) {
    const __m128i m = _mm_max_epi16(Abs(r[i]), Abs(r[i + 4]));
    acc = _mm_add_epi32(acc, _mm_madd_epi16(m, two));
  }
  return acc;
}

inline uint32_t SumLanes(__m128i acc)
{
  acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, 0x4E));
  acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, 0xB1));
  return uint32_t(_mm_cvtsi128_si32(acc));
}

template <__m128i (*Abs)(__m128i)>
inline uint32_t HadamardVec(const uint8_t *a, int32_t pa, const uint8_t *b, int32_t pb)
{
  __m128i r[8];
  for (int i = 0; i < 8; i++) r[i] = LoadRowDiff8(a + i * pa, b + i * pb);
  return SumLanes(HadamardRows<Abs>(r));
}

// The four 8x8 costs of a 16x16 area: each 16-byte row feeds the left and the right block.
template <__m128i (*Abs)(__m128i)>
inline uint32_t Hadamard16Vec(const uint8_t *a, int32_t pa, const uint8_t *b, int32_t pb)
{
  const __m128i z = _mm_setzero_si128();
  __m128i acc = z;
  for (int half = 0; half < 2; half++) {
    __m128i left[8], right[8];
    for (int i = 0; i < 8; i++) {
      const int row = 8 * half + i;
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(a + row * pa));
      const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + row * pb));
      left[i] = _mm_sub_epi16(_mm_unpacklo_epi8(x, z), _mm_unpacklo_epi8(y, z));
      right[i] = _mm_sub_epi16(_mm_unpackhi_epi8(x, z), _mm_unpackhi_epi8(y, z));
    }
    acc = _mm_add_epi32(acc, HadamardRows<Abs>(left));
    acc = _mm_add_epi32(acc, HadamardRows<Abs>(right));
  }
  return SumLanes(acc);
}

// Activities of the four 8x8 areas of a 16x16 area (raster order): each area's Hadamard cost
// less its DC term, the sum of its samples (two areas' sums per byte-sum instruction).
template <__m128i (*Abs)(__m128i)>
inline void Activity16Vec(int32_t out[4], const uint8_t *src, int32_t pitch)
{
  const __m128i z = _mm_setzero_si128();
  for (int half = 0; half < 2; half++) {
    __m128i left[8], right[8], sums = z;
    for (int i = 0; i < 8; i++) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + (8 * half + i) * pitch));
      left[i] = _mm_unpacklo_epi8(x, z);
      right[i] = _mm_unpackhi_epi8(x, z);
      sums = _mm_add_epi64(sums, _mm_sad_epu8(x, z));
    }
    out[2 * half] = int32_t(SumLanes(HadamardRows<Abs>(left))) - _mm_cvtsi128_si32(sums);
    out[2 * half + 1] =
        int32_t(SumLanes(HadamardRows<Abs>(right))) - _mm_cvtsi128_si32(_mm_srli_si128(sums, 8));
  }
}

}  // namespace
