// SSE2 generation-2 inverse transforms: the adaptive transform on whole rows of eight 16-bit
// values, the legacy float transform with one block per lane, the sample stores and DC estimates.
#include <emmintrin.h>

#include "zarvo/gen2/gen2_kernels.h"

namespace {

inline __m128i Add(__m128i a, __m128i b)
{
  return _mm_add_epi16(a, b);
}
inline __m128i Sub(__m128i a, __m128i b)
{
  return _mm_sub_epi16(a, b);
}
template <int N>
inline __m128i Sr(__m128i a)
{
  return _mm_srai_epi16(a, N);
}

// The adaptive 1-D transform, lane-wise on eight inputs.
inline void Idct8(__m128i *x)
{
  __m128i e0 = Add(x[0], x[4]), e1 = Sub(x[0], x[4]);
  __m128i e2 = Add(Sr<1>(x[6]), Add(x[2], Sr<2>(x[2])));
  __m128i e3 = Sub(Sr<1>(x[2]), Add(x[6], Sr<2>(x[6])));
  __m128i h = Add(e0, e2), f = Sub(e0, e2), t = Add(e1, e3), d = Sub(e1, e3);
  __m128i l = Sub(x[3], x[5]), m = Add(x[7], l), a = Add(x[5], x[3]);
  __m128i o = Add(x[1], a), c = Sub(x[1], a), n = Sub(l, x[7]);
  __m128i r = Add(Sr<2>(m), Sub(Add(o, Sr<2>(o)), Sr<4>(o)));
  __m128i w = Add(c, Sub(Sub(n, Sr<2>(n)), Sr<4>(n)));
  __m128i g = Sub(Sub(Sub(c, Sr<2>(c)), Sr<4>(c)), n);
  __m128i z = Sub(Sr<2>(o), Sub(Add(m, Sr<2>(m)), Sr<4>(m)));
  x[0] = Add(h, r);
  x[1] = Add(t, w);
  x[2] = Add(d, g);
  x[3] = Add(f, z);
  x[4] = Sub(f, z);
  x[5] = Sub(d, g);
  x[6] = Sub(t, w);
  x[7] = Sub(h, r);
}

inline void Transpose8(__m128i *v)
{
  __m128i a0 = _mm_unpacklo_epi16(v[0], v[1]), a1 = _mm_unpackhi_epi16(v[0], v[1]);
  __m128i a2 = _mm_unpacklo_epi16(v[2], v[3]), a3 = _mm_unpackhi_epi16(v[2], v[3]);
  __m128i a4 = _mm_unpacklo_epi16(v[4], v[5]), a5 = _mm_unpackhi_epi16(v[4], v[5]);
  __m128i a6 = _mm_unpacklo_epi16(v[6], v[7]), a7 = _mm_unpackhi_epi16(v[6], v[7]);
  __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
  __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
  __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
  __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
  v[0] = _mm_unpacklo_epi64(b0, b4);
  v[1] = _mm_unpackhi_epi64(b0, b4);
  v[2] = _mm_unpacklo_epi64(b1, b5);
  v[3] = _mm_unpackhi_epi64(b1, b5);
  v[4] = _mm_unpacklo_epi64(b2, b6);
  v[5] = _mm_unpackhi_epi64(b2, b6);
  v[6] = _mm_unpacklo_epi64(b3, b7);
  v[7] = _mm_unpackhi_epi64(b3, b7);
}

// Row u of K holds the eight vertical frequencies: the first pass runs lane-wise over u, the
// transpose turns its outputs (per column x) into lanes x for the pass over v.
template <int ROWS>
void Idct(const int16_t *k, int16_t *dst, int32_t stride)
{
  __m128i v[8];
  for (int u = 0; u < 8; u++)
    v[u] = u < ROWS ? _mm_loadu_si128((const __m128i *)(k + 8 * u)) : _mm_setzero_si128();
  Idct8(v);
  Transpose8(v);
  Idct8(v);
  for (int y = 0; y < 8; y++) _mm_storeu_si128((__m128i *)(dst + y * stride), Sr<6>(v[y]));
}

void IdctDc(const int16_t *k, int16_t *dst, int32_t stride)
{
  __m128i v = _mm_set1_epi16(int16_t(k[0] >> 6));
  for (int y = 0; y < 8; y++) _mm_storeu_si128((__m128i *)(dst + y * stride), v);
}

void LegacyIdct4(const int32_t *levels, const float *dc, const float *matrix, float scale,
                 int16_t *out)
{
  __m128 f[64];
  for (int i = 1; i < 64; i++) {
    __m128i l = _mm_setr_epi32(levels[i], levels[64 + i], levels[128 + i], levels[192 + i]);
    f[i] = _mm_mul_ps(_mm_cvtepi32_ps(l), _mm_set1_ps(matrix[i] * scale));
  }
  f[0] = _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(dc), _mm_set1_ps(0.125f)), _mm_set1_ps(512.5f));
  const __m128 c1 = _mm_set1_ps(kZarvoLegacyC1), c2 = _mm_set1_ps(kZarvoLegacyC2),
               c3 = _mm_set1_ps(kZarvoLegacyC3), c4 = _mm_set1_ps(kZarvoLegacyC4);
  __m128 g[64];
  for (int u = 0; u < 8; u++) {
    __m128 y[8];
    ZarvoGen2LegacyIdct8<__m128>(f[u], f[8 + u], f[16 + u], f[24 + u], f[32 + u], f[40 + u],
                                 f[48 + u], f[56 + u], y, c1, c2, c3, c4);
    for (int j = 0; j < 8; j++) g[8 * j + u] = y[j];
  }
  const __m128 lo = _mm_set1_ps(-32768.0f), hi = _mm_set1_ps(32767.0f);
  const __m128i bias = _mm_set1_epi32(512);
  for (int row = 0; row < 8; row++) {
    const __m128 *z = g + 8 * row;
    __m128 y[8];
    ZarvoGen2LegacyIdct8<__m128>(z[0], z[1], z[2], z[3], z[4], z[5], z[6], z[7], y, c1, c2, c3, c4);
    for (int x = 0; x < 8; x++) {
      alignas(16) int32_t r[4];
      _mm_store_si128((__m128i *)r,
                      _mm_sub_epi32(_mm_cvttps_epi32(_mm_min_ps(_mm_max_ps(y[x], lo), hi)), bias));
      for (int b = 0; b < 4; b++) out[64 * b + 8 * row + x] = int16_t(uint16_t(uint32_t(r[b])));
    }
  }
}

void Put16(uint8_t *dst, int32_t pitch, const int16_t *src, int32_t stride, int rows)
{
  for (int y = 0; y < rows; y++) {
    const int16_t *s = src + y * stride;
    __m128i v = _mm_packus_epi16(_mm_loadu_si128((const __m128i *)s),
                                 _mm_loadu_si128((const __m128i *)(s + 8)));
    _mm_storeu_si128((__m128i *)(dst + y * pitch), v);
  }
}

void Add16(uint8_t *dst, int32_t pitch, const uint8_t *pred, int32_t predPitch, const int16_t *src,
           int32_t stride, int rows)
{
  const __m128i zero = _mm_setzero_si128();
  for (int y = 0; y < rows; y++) {
    const int16_t *s = src + y * stride;
    __m128i p = _mm_loadu_si128((const __m128i *)(pred + y * predPitch));
    __m128i lo = _mm_add_epi16(_mm_unpacklo_epi8(p, zero), _mm_loadu_si128((const __m128i *)s));
    __m128i hi =
        _mm_add_epi16(_mm_unpackhi_epi8(p, zero), _mm_loadu_si128((const __m128i *)(s + 8)));
    _mm_storeu_si128((__m128i *)(dst + y * pitch), _mm_packus_epi16(lo, hi));
  }
}

// Rounded-average tree of the eight rows, sixteen columns at a time, summed per 8 columns.
void DcSum(uint32_t *out, const uint8_t *src, int32_t pitch, int count)
{
  for (int i = 0; i < count; i += 2) {
    const uint8_t *s = src + 8 * i;
    __m128i r[8];
    for (int y = 0; y < 8; y++)
      r[y] = count - i >= 2 ? _mm_loadu_si128((const __m128i *)(s + y * pitch))
                            : _mm_loadl_epi64((const __m128i *)(s + y * pitch));
    __m128i a = _mm_avg_epu8(_mm_avg_epu8(r[0], r[1]), _mm_avg_epu8(r[2], r[3]));
    __m128i b = _mm_avg_epu8(_mm_avg_epu8(r[4], r[5]), _mm_avg_epu8(r[6], r[7]));
    __m128i sums = _mm_sad_epu8(_mm_avg_epu8(a, b), _mm_setzero_si128());
    out[i] = uint32_t(_mm_cvtsi128_si32(sums));
    if (count - i >= 2) out[i + 1] = uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
  }
}

}  // namespace

void ZarvoGen2IdctInitSse2(ZarvoGen2Dsp *dsp)
{
  dsp->idct[ZARVO_IDCT_DC] = IdctDc;
  dsp->idct[ZARVO_IDCT_REDUCED] = Idct<4>;
  dsp->idct[ZARVO_IDCT_FULL] = Idct<8>;
  dsp->legacyIdct = LegacyIdct4;
  dsp->put16 = Put16;
  dsp->add16 = Add16;
  dsp->dcSum = DcSum;
}
