// SSE2 flat-block smoothing: the eight neighbour tests in one register, integer profiles with
// high-half 16-bit products, float kernels four pixels per instruction.
#include <emmintrin.h>

#include "zarvo/gen2/gen2_kernels.h"

namespace {

// Neighbour values of the block whose own word is cur[COL] (COL 1 or 2), as lanes
// (UL, L, DL, U, UR, R, DR, D), and the own value S in every lane of *sv. The three rows of four
// words come in as 64-bit loads and are put in lane order by shuffles; tv holds the threshold.
template <int COL>
inline __m128i Neighbours(const int16_t *above, const int16_t *cur, const int16_t *below,
                          __m128i tv, __m128i *sv)
{
  const __m128i a = _mm_loadl_epi64((const __m128i *)above);
  const __m128i c = _mm_loadl_epi64((const __m128i *)cur);
  const __m128i b = _mm_loadl_epi64((const __m128i *)below);
  // Pairs as 32-bit elements: ac k = (above k, cur k), ba k = (below k, above k+1) and
  // (below COL+1, below COL).
  const __m128i ac = _mm_unpacklo_epi16(a, c);
  const __m128i ba = _mm_unpacklo_epi16(b, _mm_srli_si128(a, 2));
  const __m128i bb = _mm_shufflelo_epi16(b, (COL + 1) | COL << 2);
  // (UL, L), (UR, R) and (DL, U), (DR, D), interleaved.
  const __m128i sides = _mm_shuffle_epi32(ac, (COL - 1) | (COL + 1) << 2);
  const __m128i lower = _mm_unpacklo_epi32(_mm_shuffle_epi32(ba, COL - 1), bb);
  const __m128i w = _mm_unpacklo_epi32(sides, lower);
  const __m128i own = _mm_shuffle_epi32(_mm_shufflelo_epi16(c, COL * 0x55), 0x00);
  const __m128i d = _mm_sub_epi16(own, w);
  const __m128i close = _mm_and_si128(_mm_cmpgt_epi16(d, _mm_sub_epi16(_mm_setzero_si128(), tv)),
                                      _mm_cmplt_epi16(d, tv));
  const __m128i mask = _mm_set1_epi16(0x1FFF);
  const __m128i low = _mm_and_si128(w, mask);
  *sv = _mm_and_si128(own, mask);
  const __m128i side = _mm_or_si128(_mm_and_si128(close, low), _mm_andnot_si128(close, *sv));
  // Corners fall back to the side value of their own side: lanes 0, 2 take L, lanes 4, 6 take R.
  __m128i fallback = _mm_shufflehi_epi16(_mm_shufflelo_epi16(side, 0xD5), 0xD5);
  return _mm_or_si128(_mm_and_si128(close, low), _mm_andnot_si128(close, fallback));
}

// Lane L of v in every lane, without a round trip through memory.
template <int L>
inline __m128i Broadcast(__m128i v)
{
  if (L < 4) return _mm_shuffle_epi32(_mm_shufflelo_epi16(v, L * 0x55), 0x00);
  return _mm_shuffle_epi32(_mm_shufflehi_epi16(v, (L - 4) * 0x55), 0xAA);
}

// l, c, r: the three values of a profile row, each in every lane.
inline __m128i Profile(__m128i l, __m128i c, __m128i r)
{
  const __m128i m = _mm_setr_epi16(26624, 18432, 12288, 7168, 4096, 2048, 512, 0);
  const __m128i mr = _mm_setr_epi16(0, 512, 2048, 4096, 7168, 12288, 18432, 26624);
  __m128i p = _mm_add_epi16(c, _mm_set1_epi16(4));
  p = _mm_add_epi16(p, _mm_mulhi_epi16(_mm_sub_epi16(l, c), m));
  return _mm_add_epi16(p, _mm_mulhi_epi16(_mm_sub_epi16(r, c), mr));
}

// kZarvoSmoothMul[y] in every lane, one row per y: the row loop reads them as whole vectors.
struct alignas(16) RowMultipliers {
  int16_t m[8][8];
};

constexpr RowMultipliers BuildRowMultipliers()
{
  RowMultipliers r{};
  for (int y = 0; y < 8; y++)
    for (int i = 0; i < 8; i++) r.m[y][i] = kZarvoSmoothMul[y];
  return r;
}

constexpr RowMultipliers kRowMul = BuildRowMultipliers();

// One block's surface: row y (before the final >> 3) is
// centre + (above * kZarvoSmoothMul[y]) >> 16 + (below * kZarvoSmoothMul[7 - y]) >> 16, all three
// per column. The weight of distance 7 is 0: row 7 takes nothing from above, row 0 nothing from
// below.
struct IntSurface {
  __m128i centre, above, below;
};

template <int COL>
inline IntSurface IntBlock(const int16_t *above, const int16_t *cur, const int16_t *below,
                           __m128i tv)
{
  __m128i sv;
  const __m128i n = Neighbours<COL>(above, cur, below, tv, &sv);
  // Every neighbour taking the own value (common in flat areas) makes every difference 0: each
  // pixel is then (S + 4) >> 3.
  if (_mm_movemask_epi8(_mm_cmpeq_epi16(n, sv)) == 0xFFFF)
    return {_mm_add_epi16(sv, _mm_set1_epi16(4)), _mm_setzero_si128(), _mm_setzero_si128()};
  const __m128i pa = Profile(Broadcast<0>(n), Broadcast<3>(n), Broadcast<4>(n));
  const __m128i pc = Profile(Broadcast<1>(n), sv, Broadcast<5>(n));
  const __m128i pb = Profile(Broadcast<2>(n), Broadcast<7>(n), Broadcast<6>(n));
  return {pc, _mm_sub_epi16(pa, pc), _mm_sub_epi16(pb, pc)};
}

inline __m128i IntRow(const IntSurface &s, int y)
{
  __m128i v = s.centre;
  if (y < 7)
    v = _mm_add_epi16(v, _mm_mulhi_epi16(s.above, _mm_load_si128((const __m128i *)kRowMul.m[y])));
  if (y > 0)
    v = _mm_add_epi16(
        v, _mm_mulhi_epi16(s.below, _mm_load_si128((const __m128i *)kRowMul.m[7 - y])));
  return _mm_srai_epi16(v, 3);
}

// The integer kernels write each row as it is formed; when no profile differs from the centre
// (flat neighbourhoods) every row is the same.
template <int MASK>
void IntPair(const int16_t *above, const int16_t *cur, const int16_t *below, __m128i tv,
             uint8_t *dst, int32_t pitch)
{
  const __m128i zero = _mm_setzero_si128();
  IntSurface l{zero, zero, zero}, r{zero, zero, zero};
  if (MASK & 1) l = IntBlock<1>(above, cur, below, tv);
  if (MASK & 2) r = IntBlock<2>(above, cur, below, tv);
  auto store = [&](int y, __m128i left, __m128i right) {
    uint8_t *d = dst + y * pitch;
    if (MASK == 3)
      _mm_store_si128((__m128i *)d, _mm_packus_epi16(left, right));
    else if (MASK == 1)
      _mm_storel_epi64((__m128i *)d, _mm_packus_epi16(left, left));
    else
      _mm_storel_epi64((__m128i *)(d + 8), _mm_packus_epi16(right, right));
  };
  const __m128i any = _mm_or_si128(_mm_or_si128(l.above, l.below), _mm_or_si128(r.above, r.below));
  if (_mm_movemask_epi8(_mm_cmpeq_epi16(any, zero)) == 0xFFFF) {
    const __m128i left = _mm_srai_epi16(l.centre, 3), right = _mm_srai_epi16(r.centre, 3);
    for (int y = 0; y < 8; y++) store(y, left, right);
    return;
  }
#pragma GCC unroll 8
  for (int y = 0; y < 8; y++) store(y, IntRow(l, y), IntRow(r, y));
}

// Weights of every pixel, four pixels per vector: [row][half][product].
struct alignas(16) FloatWeights {
  float w[8][2][9][4];
};

FloatWeights BuildFloatWeights()
{
  FloatWeights f;
  for (int y = 0; y < 8; y++)
    for (int h = 0; h < 2; h++)
      for (int k = 0; k < 9; k++)
        for (int i = 0; i < 4; i++) f.w[y][h][k][i] = ZarvoGen2SmoothWeights[y][4 * h + i][k];
  return f;
}

const FloatWeights g_weights = BuildFloatWeights();

template <int COL>
inline void FloatBlock(const int16_t *above, const int16_t *cur, const int16_t *below, __m128i tv,
                       __m128i *rows)
{
  __m128i sv;
  const __m128i n = Neighbours<COL>(above, cur, below, tv, &sv);
  const int16_t s = int16_t(cur[COL] & 0x1FFF);
  // Back to the order UL U UR L S R DL D DR of the weight table.
  static const int kLane[9] = {0, 3, 4, 1, -1, 5, 2, 7, 6};
  alignas(16) int16_t lane[8];
  _mm_store_si128((__m128i *)lane, n);
  __m128 f[9];
  for (int k = 0; k < 9; k++) f[k] = _mm_set1_ps(float(kLane[k] < 0 ? s : lane[kLane[k]]));
  const __m128 lo = _mm_set1_ps(-32768.0f), hi = _mm_set1_ps(32767.0f);
  for (int y = 0; y < 8; y++) {
    const int *order = kZarvoSmoothOrder[y < 5 ? 0 : 1];
    __m128i half[2];
    for (int h = 0; h < 2; h++) {
      const float(*w)[4] = g_weights.w[y][h];
      __m128 sum = _mm_mul_ps(f[order[0]], _mm_load_ps(w[order[0]]));
      for (int k = 1; k < 9; k++)
        sum = _mm_add_ps(sum, _mm_mul_ps(f[order[k]], _mm_load_ps(w[order[k]])));
      sum = _mm_add_ps(sum, _mm_set1_ps(kZarvoSmoothRound));
      half[h] = _mm_cvttps_epi32(_mm_min_ps(_mm_max_ps(sum, lo), hi));
    }
    rows[y] = _mm_packs_epi32(half[0], half[1]);
  }
}

template <bool FLOAT, int MASK>
struct Smooth {
  static void Run(const int16_t *above, const int16_t *cur, const int16_t *below, const int16_t *t,
                  uint8_t *dst, int32_t pitch)
  {
    const __m128i tv = _mm_loadu_si128((const __m128i *)t);
    if (!FLOAT) {
      IntPair<MASK>(above, cur, below, tv, dst, pitch);
      return;
    }
    __m128i left[8], right[8];
    if (MASK & 1) FloatBlock<1>(above, cur, below, tv, left);
    if (MASK & 2) FloatBlock<2>(above, cur, below, tv, right);
    for (int y = 0; y < 8; y++) {
      uint8_t *d = dst + y * pitch;
      if (MASK == 3) {
        _mm_store_si128((__m128i *)d, _mm_packus_epi16(left[y], right[y]));
      } else {
        __m128i v = MASK == 1 ? left[y] : right[y];
        _mm_storel_epi64((__m128i *)(d + (MASK == 2 ? 8 : 0)), _mm_packus_epi16(v, v));
      }
    }
  }
};

}  // namespace

void ZarvoGen2SmoothInitSse2(ZarvoGen2Dsp *dsp)
{
  ZarvoFillSmoothTables<Smooth>(dsp);
}
