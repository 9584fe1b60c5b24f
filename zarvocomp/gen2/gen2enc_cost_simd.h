// Vector cost kernels shared by the SSE2 and SSSE3 files; everything here has internal linkage so
// that each file keeps the instructions it was compiled for.
#pragma once

#include <emmintrin.h>

#include <cstdint>

#include "zarvocomp/gen2/gen2enc.h"

namespace {

inline __attribute__((always_inline)) __m128i LoadRowDiff8(const uint8_t *a, const uint8_t *b)
{
  const __m128i z = _mm_setzero_si128();
  const __m128i x = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(a)), z);
  const __m128i y = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(b)), z);
  return _mm_sub_epi16(x, y);
}

inline __attribute__((always_inline)) void Butterfly(__m128i &x, __m128i &y)
{
  const __m128i s = _mm_add_epi16(x, y);
  y = _mm_sub_epi16(x, y);
  x = s;
}

inline __attribute__((always_inline)) void Transpose8x16(__m128i *r)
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

// Butterflies of spans 1 and 2 across eight rows, and of span 4 when `wide`.
inline __attribute__((always_inline)) void Butterflies(__m128i *r, bool wide)
{
  Butterfly(r[0], r[1]);
  Butterfly(r[2], r[3]);
  Butterfly(r[4], r[5]);
  Butterfly(r[6], r[7]);
  Butterfly(r[0], r[2]);
  Butterfly(r[1], r[3]);
  Butterfly(r[4], r[6]);
  Butterfly(r[5], r[7]);
  if (!wide) return;
  Butterfly(r[0], r[4]);
  Butterfly(r[1], r[5]);
  Butterfly(r[2], r[6]);
  Butterfly(r[3], r[7]);
}

// |a + b| + |a - b| = 2 max(|a|, |b|) over four pairs (a last butterfly folded into a maximum),
// summed by multiply-adds with 2 into four 32-bit partial sums.
template <__m128i (*Abs)(__m128i)>
inline __attribute__((always_inline)) __m128i FoldPairs(__m128i a0, __m128i b0, __m128i a1, __m128i b1,
                                                        __m128i a2, __m128i b2, __m128i a3, __m128i b3)
{
  const __m128i two = _mm_set1_epi16(2);
  const __m128i m0 = _mm_max_epi16(Abs(a0), Abs(b0)), m1 = _mm_max_epi16(Abs(a1), Abs(b1));
  const __m128i m2 = _mm_max_epi16(Abs(a2), Abs(b2)), m3 = _mm_max_epi16(Abs(a3), Abs(b3));
  return _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(m0, two), _mm_madd_epi16(m1, two)),
                       _mm_add_epi32(_mm_madd_epi16(m2, two), _mm_madd_epi16(m3, two)));
}

// 8x8 Hadamard cost of eight rows of 16-bit values (in place) as four 32-bit partial sums; Abs is
// the instruction set's absolute value of 16-bit lanes. NoDc: less the DC term, the sum of the
// rows' values (non-negative samples: the DC coefficient is that sum), taken from the column sums
// the vertical butterflies leave in row 0. Written out and always inlined so that the rows stay in
// registers (the compiler keeps loops over arrays of vectors in memory).
template <__m128i (*Abs)(__m128i), bool NoDc>
inline __attribute__((always_inline)) __m128i HadamardRows(__m128i *r)
{
  Butterflies(r, true);
  const __m128i dc = NoDc ? _mm_madd_epi16(r[0], _mm_set1_epi16(1)) : _mm_setzero_si128();
  Transpose8x16(r);
  Butterflies(r, false);
  const __m128i cost = FoldPairs<Abs>(r[0], r[4], r[1], r[5], r[2], r[6], r[3], r[7]);
  return NoDc ? _mm_sub_epi32(cost, dc) : cost;
}

inline uint32_t SumLanes(__m128i acc)
{
  acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, 0x4E));
  acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, 0xB1));
  return uint32_t(_mm_cvtsi128_si32(acc));
}

// The 8x8 Hadamard cost of a - b as four 32-bit partial sums; without Diff, a's activity (its
// cost less the DC term; b unused).
template <__m128i (*Abs)(__m128i), bool Diff>
inline __attribute__((always_inline)) __m128i Hadamard8x8(const uint8_t *a, int32_t pa,
                                                          const uint8_t *b, int32_t pb)
{
  const __m128i z = _mm_setzero_si128();
  __m128i r[8];
#pragma GCC unroll 8
  for (int i = 0; i < 8; i++)
    r[i] = Diff ? LoadRowDiff8(a + i * pa, b + i * pb)
                : _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(a + i * pa)), z);
  return HadamardRows<Abs, !Diff>(r);
}

// An 8x8 cost as above (b unused for an activity).
typedef __m128i (*HadamardBlockFn)(const uint8_t *a, int32_t pa, const uint8_t *b, int32_t pb);

// The four 8x8 costs of a 16x16 area, one area per step: its rows and their temporaries fit the
// sixteen registers; areas interleaved by the compiler do not.
template <HadamardBlockFn Block>
inline uint32_t Hadamard16Vec(const uint8_t *a, int32_t pa, const uint8_t *b, int32_t pb)
{
  __m128i acc = _mm_setzero_si128();
#pragma GCC unroll 1
  for (int k = 0; k < 4; k++) {
    const int dx = (k & 1) * 8, dy = (k >> 1) * 8;
    acc = _mm_add_epi32(acc, Block(a + dy * pa + dx, pa, b + dy * pb + dx, pb));
  }
  return SumLanes(acc);
}

// Luma cost of (Wide x High) 16x16 quarters in raster order, summed quarter by quarter as the
// plain kernels sum them (exact in single precision: multiples of 0.125 far below 2^21). Area
// gives the partial sums of a quarter's half (Half: eight rows, Add, Total) and the scale of a
// quarter's total. The bound is tested after each quarter's upper half and after each quarter but
// the last; a partial cost past it is returned as it stands (the whole one could only be larger).
template <class Area, int Wide, int High>
float QuarterCost(const ZarvoCompGen2CostDsp *, const uint8_t *src, const uint8_t *const halfPel[3],
                  const uint8_t *ref, int32_t x, int32_t y, int32_t pitch, const ZarvoCompGen2Bound *bound)
{
  const uint8_t *p = ZarvoCompGen2SelectHalfPelPlane(halfPel, ref, x, y, pitch);
  float sum = 0;
#pragma GCC unroll 1
  for (int q = 0; q < Wide * High; q++) {
    const int32_t at = (q / Wide) * 16 * pitch + (q % Wide) * 16;
    const __m128i upperHalf = Area::Half(src + at, p + at, pitch);
    const float upper = sum + float(Area::Total(upperHalf)) * Area::kScale;
    if (ZarvoCompGen2Beyond(bound, upper)) return upper;
    const __m128i lowerHalf = Area::Half(src + at + 8 * pitch, p + at + 8 * pitch, pitch);
    sum += float(Area::Total(Area::Add(upperHalf, lowerHalf))) * Area::kScale;
    if (q + 1 < Wide * High && ZarvoCompGen2Beyond(bound, sum)) return sum;
  }
  return sum;
}

// The half-pel search's area: 0.125 x the four 8x8 Hadamard costs (Block) of a quarter.
template <HadamardBlockFn Block>
struct HadamardArea {
  static constexpr float kScale = 0.125f;
  static __m128i Half(const uint8_t *a, const uint8_t *b, int32_t pitch)
  {
    return _mm_add_epi32(Block(a, pitch, b, pitch), Block(a + 8, pitch, b + 8, pitch));
  }
  static __m128i Add(__m128i x, __m128i y) { return _mm_add_epi32(x, y); }
  static uint32_t Total(__m128i v) { return SumLanes(v); }
};

// Activities of the four 8x8 areas of a 16x16 area (raster order): each area's Hadamard cost
// less its DC term, the sum of its samples (Block, an activity's kernel).
template <HadamardBlockFn Block>
inline void Activity16Vec(int32_t out[4], const uint8_t *src, int32_t pitch)
{
#pragma GCC unroll 1
  for (int k = 0; k < 4; k++) out[k] = int32_t(SumLanes(Block(src + (k >> 1) * 8 * pitch + (k & 1) * 8, pitch, nullptr, 0)));
}

}  // namespace
