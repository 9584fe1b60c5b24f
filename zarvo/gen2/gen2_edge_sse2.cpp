// SSE2 in-loop edge filters: sixteen columns of a horizontal edge, or eight rows of a vertical
// edge turned on their side, in one pass of 16-bit lanes.
#include <emmintrin.h>

#include "zarvo/gen2/gen2_kernels.h"

namespace {

// Lane masks (all ones where a sample may change) of every sample mask (bit k: sample k of p1, p0,
// q0, q1), read as vectors instead of built bit by bit.
struct alignas(16) LaneMaskTable {
  int16_t m[16][4][8];
};

constexpr LaneMaskTable BuildLaneMasks()
{
  LaneMaskTable t{};
  for (int mask = 0; mask < 16; mask++)
    for (int k = 0; k < 4; k++)
      for (int i = 0; i < 8; i++) t.m[mask][k][i] = int16_t((mask >> k & 1) ? -1 : 0);
  return t;
}

constexpr LaneMaskTable kLaneMasks = BuildLaneMasks();

inline void LaneMasks(uint8_t mask, __m128i *m)
{
  for (int k = 0; k < 4; k++) m[k] = _mm_load_si128((const __m128i *)kLaneMasks.m[mask & 15][k]);
}

// p1, p0, q0, q1 as 16-bit lanes, filtered in place.
inline void Filter(__m128i *s, const __m128i *m)
{
  const __m128i e = _mm_sub_epi16(s[2], s[1]);
  const __m128i d8 = _mm_srai_epi16(_mm_add_epi16(e, _mm_set1_epi16(4)), 3);
  const __m128i d4 = _mm_srai_epi16(_mm_add_epi16(e, _mm_set1_epi16(2)), 2);
  s[0] = _mm_add_epi16(s[0], _mm_and_si128(d8, m[0]));
  s[1] = _mm_add_epi16(s[1], _mm_and_si128(d4, m[1]));
  s[2] = _mm_sub_epi16(s[2], _mm_and_si128(d4, m[2]));
  s[3] = _mm_sub_epi16(s[3], _mm_and_si128(d8, m[3]));
}

void HEdge(uint8_t *pos, int32_t pitch, int leftMask, int rightMask)
{
  const uint8_t l = ZarvoGen2EdgeMasks[leftMask & 15], r = ZarvoGen2EdgeMasks[rightMask & 15];
  if (!l && !r) return;
  const __m128i zero = _mm_setzero_si128();
  __m128i ml[4], mr[4];
  LaneMasks(l, ml);
  LaneMasks(r, mr);
  __m128i lo[4], hi[4];
#pragma GCC unroll 4
  for (int k = 0; k < 4; k++) {
    const __m128i row = _mm_loadu_si128((const __m128i *)(pos + k * pitch));
    lo[k] = _mm_unpacklo_epi8(row, zero);
    hi[k] = _mm_unpackhi_epi8(row, zero);
  }
  Filter(lo, ml);
  Filter(hi, mr);
#pragma GCC unroll 4
  for (int k = 0; k < 4; k++)
    _mm_storeu_si128((__m128i *)(pos + k * pitch), _mm_packus_epi16(lo[k], hi[k]));
}

void VEdge(int mask, uint8_t *pos, int32_t pitch)
{
  const uint8_t m = ZarvoGen2EdgeMasks[mask & 15];
  if (!m) return;
  __m128i mk[4];
  LaneMasks(m, mk);
  // Eight rows of the four samples p1 p0 q0 q1, turned into four vectors of eight rows.
  __m128i rows[8];
#pragma GCC unroll 8
  for (int y = 0; y < 8; y++) {
    int32_t v;
    __builtin_memcpy(&v, pos + y * pitch - 2, 4);
    rows[y] = _mm_cvtsi32_si128(v);
  }
  const __m128i r01 = _mm_unpacklo_epi8(rows[0], rows[1]),
                r23 = _mm_unpacklo_epi8(rows[2], rows[3]);
  const __m128i r45 = _mm_unpacklo_epi8(rows[4], rows[5]),
                r67 = _mm_unpacklo_epi8(rows[6], rows[7]);
  const __m128i a = _mm_unpacklo_epi16(r01, r23), b = _mm_unpacklo_epi16(r45, r67);
  // a: p1 of rows 0-3, p0 of rows 0-3, ... as bytes grouped by sample; same for b with rows 4-7.
  const __m128i lo = _mm_unpacklo_epi32(a, b), hi = _mm_unpackhi_epi32(a, b);
  const __m128i zero = _mm_setzero_si128();
  __m128i s[4] = {_mm_unpacklo_epi8(lo, zero), _mm_unpackhi_epi8(lo, zero),
                  _mm_unpacklo_epi8(hi, zero), _mm_unpackhi_epi8(hi, zero)};
  Filter(s, mk);
  // Back to rows: bytes of p1 p0 q0 q1 per row.
  const __m128i pq = _mm_packus_epi16(s[0], s[1]), qq = _mm_packus_epi16(s[2], s[3]);
  const __m128i t0 = _mm_unpacklo_epi8(pq, _mm_srli_si128(pq, 8));  // p1 p0 pairs per row
  const __m128i t1 = _mm_unpacklo_epi8(qq, _mm_srli_si128(qq, 8));  // q0 q1 pairs per row
  const __m128i lo4 = _mm_unpacklo_epi16(t0, t1), hi4 = _mm_unpackhi_epi16(t0, t1);
  alignas(16) int32_t out[8];
  _mm_store_si128((__m128i *)out, lo4);
  _mm_store_si128((__m128i *)(out + 4), hi4);
#pragma GCC unroll 8
  for (int y = 0; y < 8; y++) __builtin_memcpy(pos + y * pitch - 2, &out[y], 4);
}

}  // namespace

void ZarvoGen2EdgeInitSse2(ZarvoGen2Dsp *dsp)
{
  dsp->vEdge = VEdge;
  dsp->hEdge = HEdge;
}
