// Forward transform of the generation-2 encoder: four 8x8 blocks of a 16x16 area at once, one
// four-lane single-precision vector per coefficient position, and the block copies around it.
#include <cmath>
#include <cstring>
#include <emmintrin.h>

#include "zarvocomp/gen2/gen2enc.h"
#include "zarvo/gen2/gen2_mc_simd.h"

// Rows of the 1-D transform; their lengths give the normalisation.
const double ZarvoCompGen2FdctRows[8][8] = {
    {1, 1, 1, 1, 1, 1, 1, 1},
    {1.1875, 1, 0.6875, 0.25, -0.25, -0.6875, -1, -1.1875},
    {1.25, 0.5, -0.5, -1.25, -1.25, -0.5, 0.5, 1.25},
    {1.4375, -0.3125, -1.6875, -0.9375, 0.9375, 1.6875, 0.3125, -1.4375},
    {1, -1, -1, 1, 1, -1, -1, 1},
    {0.9375, -1.6875, 0.3125, 1.4375, -1.4375, -0.3125, 1.6875, -0.9375},
    {0.5, -1.25, 1.25, -0.5, -0.5, 1.25, -1.25, 0.5},
    {0.25, -0.6875, 1, -1.1875, 1.1875, -1, 0.6875, -0.25},
};

namespace {

struct ScaleTable {
  float v[64];
  ScaleTable()
  {
    double c[8];
    for (int k = 0; k < 8; k++) {
      double s = 0;
      for (int n = 0; n < 8; n++) s += ZarvoCompGen2FdctRows[k][n] * ZarvoCompGen2FdctRows[k][n];
      c[k] = 1.0 / std::sqrt(s);
    }
    for (int i = 0; i < 8; i++)
      for (int j = 0; j < 8; j++) v[i * 8 + j] = float(c[i] * c[j]);
  }
};
const ScaleTable kScale;

// The fast 1-D transform on eight vectors at stride `step` (in vectors).
inline void Fdct8(__m128 *x, int step)
{
  const __m128 k05 = _mm_set1_ps(0.5f), k125 = _mm_set1_ps(1.25f), k025 = _mm_set1_ps(0.25f),
               k11875 = _mm_set1_ps(1.1875f), k06875 = _mm_set1_ps(0.6875f);
  const __m128 x0 = x[0], x1 = x[step], x2 = x[2 * step], x3 = x[3 * step], x4 = x[4 * step],
               x5 = x[5 * step], x6 = x[6 * step], x7 = x[7 * step];
  const __m128 s07 = _mm_add_ps(x0, x7), d07 = _mm_sub_ps(x0, x7);
  const __m128 s16 = _mm_add_ps(x1, x6), d16 = _mm_sub_ps(x1, x6);
  const __m128 s25 = _mm_add_ps(x2, x5), d25 = _mm_sub_ps(x2, x5);
  const __m128 s34 = _mm_add_ps(x3, x4), d34 = _mm_sub_ps(x3, x4);
  const __m128 a = _mm_add_ps(s07, s34), b = _mm_add_ps(s16, s25);
  const __m128 e = _mm_sub_ps(s07, s34), f = _mm_sub_ps(s16, s25);
  x[0] = _mm_add_ps(a, b);
  x[4 * step] = _mm_sub_ps(a, b);
  x[2 * step] = _mm_add_ps(_mm_mul_ps(k05, f), _mm_mul_ps(k125, e));
  x[6 * step] = _mm_sub_ps(_mm_mul_ps(k05, e), _mm_mul_ps(k125, f));
  const __m128 p = _mm_add_ps(_mm_mul_ps(k025, d34), _mm_mul_ps(k11875, d07));
  const __m128 q = _mm_sub_ps(_mm_mul_ps(k025, d07), _mm_mul_ps(k11875, d34));
  const __m128 r = _mm_sub_ps(d25, _mm_mul_ps(k06875, d16));
  const __m128 t = _mm_add_ps(d16, _mm_mul_ps(k06875, d25));
  const __m128 pt = _mm_sub_ps(p, t), rq = _mm_sub_ps(r, q);
  x[step] = _mm_add_ps(t, p);
  x[7 * step] = _mm_add_ps(r, q);
  x[5 * step] = _mm_add_ps(rq, pt);
  x[3 * step] = _mm_sub_ps(pt, rq);
}

}  // namespace

const float ZarvoCompGen2FdctScale[64] = {
#define S8(i) kScale.v[i], kScale.v[i + 1], kScale.v[i + 2], kScale.v[i + 3], kScale.v[i + 4], \
              kScale.v[i + 5], kScale.v[i + 6], kScale.v[i + 7]
    S8(0), S8(8), S8(16), S8(24), S8(32), S8(40), S8(48), S8(56)
#undef S8
};

namespace {

// Four 32-bit lanes from the low or high four 16-bit lanes, sign extended.
inline __m128 WordsToFloats(__m128i v, bool high)
{
  const __m128i twice = high ? _mm_unpackhi_epi16(v, v) : _mm_unpacklo_epi16(v, v);
  return _mm_cvtepi32_ps(_mm_srai_epi32(twice, 16));
}

// g->c[r * 8 + c][k] = src - pred (src alone when Diff is false) at row r, column c of 8x8 block k
// of a 16x16 area: row r of the area holds blocks 0 and 1, row r + 8 blocks 2 and 3, so the four
// blocks' samples of a position come from two 16-byte rows, interleaved as 16-bit values.
template <bool Diff>
void LoadRows(ZarvoCompGen2Group *g, const uint8_t *pred, const uint8_t *src, int32_t predPitch,
              int32_t srcPitch)
{
  const __m128i z = _mm_setzero_si128();
  for (int r = 0; r < 8; r++) {
    const __m128i top = ZarvoLoad16(src + r * srcPitch), bottom = ZarvoLoad16(src + (r + 8) * srcPitch);
    __m128i d0 = _mm_unpacklo_epi8(top, z), d1 = _mm_unpackhi_epi8(top, z);
    __m128i d2 = _mm_unpacklo_epi8(bottom, z), d3 = _mm_unpackhi_epi8(bottom, z);
    if (Diff) {
      const __m128i pt = ZarvoLoad16(pred + r * predPitch), pb = ZarvoLoad16(pred + (r + 8) * predPitch);
      d0 = _mm_sub_epi16(d0, _mm_unpacklo_epi8(pt, z));
      d1 = _mm_sub_epi16(d1, _mm_unpackhi_epi8(pt, z));
      d2 = _mm_sub_epi16(d2, _mm_unpacklo_epi8(pb, z));
      d3 = _mm_sub_epi16(d3, _mm_unpackhi_epi8(pb, z));
    }
    const __m128i a01 = _mm_unpacklo_epi16(d0, d1), b01 = _mm_unpackhi_epi16(d0, d1);
    const __m128i a23 = _mm_unpacklo_epi16(d2, d3), b23 = _mm_unpackhi_epi16(d2, d3);
    // Columns (0, 1), (2, 3), (4, 5), (6, 7), each column's four blocks in order.
    const __m128i pairs[4] = {_mm_unpacklo_epi32(a01, a23), _mm_unpackhi_epi32(a01, a23),
                              _mm_unpacklo_epi32(b01, b23), _mm_unpackhi_epi32(b01, b23)};
    for (int j = 0; j < 4; j++) {
      _mm_store_ps(g->c[r * 8 + 2 * j], WordsToFloats(pairs[j], false));
      _mm_store_ps(g->c[r * 8 + 2 * j + 1], WordsToFloats(pairs[j], true));
    }
  }
}

}  // namespace

void ZarvoCompGen2LoadGroup(ZarvoCompGen2Group *g, const uint8_t *src, int32_t pitch)
{
  LoadRows<false>(g, nullptr, src, 0, pitch);
}

void ZarvoCompGen2LoadDifference(ZarvoCompGen2Group *g, const uint8_t *pred, const uint8_t *src,
                                 int32_t predPitch, int32_t srcPitch)
{
  LoadRows<true>(g, pred, src, predPitch, srcPitch);
}

void ZarvoCompGen2Fdct8x8x4(ZarvoCompGen2Group *g)
{
  __m128 v[64];
  for (int i = 0; i < 64; i++) v[i] = _mm_load_ps(g->c[i]);
  for (int col = 0; col < 8; col++) Fdct8(v + col, 8);
  for (int row = 0; row < 8; row++) Fdct8(v + row * 8, 1);
  for (int i = 0; i < 64; i++) _mm_store_ps(g->c[i], v[i]);
}

void ZarvoCompGen2ScaleGroup(ZarvoCompGen2Group *g)
{
  for (int i = 0; i < 64; i++)
    _mm_store_ps(g->c[i], _mm_mul_ps(_mm_load_ps(g->c[i]), _mm_set1_ps(ZarvoCompGen2FdctScale[i])));
}

void ZarvoCompGen2TransformArea(ZarvoCompGen2Group *g, const uint8_t *src, int32_t pitch)
{
  ZarvoCompGen2LoadGroup(g, src, pitch);
  ZarvoCompGen2Fdct8x8x4(g);
  ZarvoCompGen2ScaleGroup(g);
}

void ZarvoCompGen2Copy16(uint8_t *dst, const uint8_t *src, int32_t dstPitch, int32_t srcPitch)
{
#pragma GCC unroll 16
  for (int r = 0; r < 16; r++) memcpy(dst + r * dstPitch, src + r * srcPitch, 16);
}

void ZarvoCompGen2Copy16Rows(uint8_t *dst, const uint8_t *src, int32_t dstPitch, int32_t srcPitch)
{
  for (int r = 0; r < 16; r++)
    _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + r * dstPitch),
                     _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + r * srcPitch)));
}

void ZarvoCompGen2Copy32(uint8_t *dst, const uint8_t *src, int32_t dstPitch, int32_t srcPitch)
{
  for (int q = 0; q < 4; q++) {
    const int dx = (q & 1) * 16, dy = (q >> 1) * 16;
    ZarvoCompGen2Copy16(dst + dy * dstPitch + dx, src + dy * srcPitch + dx, dstPitch, srcPitch);
  }
}
