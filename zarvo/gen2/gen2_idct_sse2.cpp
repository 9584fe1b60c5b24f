// SSE2 generation-2 inverse transforms: the adaptive transform on whole rows of eight 16-bit
// values, the legacy float transform with one block per lane, the sample stores and DC estimates.
#include <emmintrin.h>

#include <utility>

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
// The shorter forms (ROWS 2, 3, 4, 6 or 7) have frequencies u, v < ROWS only: the first pass leaves
// lanes ROWS..7 zero, so after the transpose rows ROWS..7 are zero and the second pass drops their
// terms.
template <int ROWS>
inline __attribute__((always_inline)) void IdctRows(const int16_t *k, __m128i *v)
{
  // Unrolled, so that the zero rows of the reduced form are constants the first pass folds away.
#pragma GCC unroll 8
  for (int u = 0; u < 8; u++) {
    const __m128i *row = (const __m128i *)(k + 8 * u);
    if (u >= ROWS)
      v[u] = _mm_setzero_si128();
    else
      v[u] = ROWS <= 4 ? _mm_loadl_epi64(row) : _mm_loadu_si128(row);
  }
  Idct8(v);
  Transpose8(v);
  for (int u = ROWS; u < 8; u++) v[u] = _mm_setzero_si128();
  Idct8(v);
#pragma GCC unroll 8
  for (int y = 0; y < 8; y++) v[y] = Sr<6>(v[y]);
}

template <int ROWS>
void Idct(const int16_t *k, int16_t *dst, int32_t stride)
{
  __m128i v[8];
  IdctRows<ROWS>(k, v);
#pragma GCC unroll 8
  for (int y = 0; y < 8; y++) _mm_storeu_si128((__m128i *)(dst + y * stride), v[y]);
}

// Rows of eight 16-bit values added to eight samples each, two rows per pack.
inline __attribute__((always_inline)) void AddRows8(const __m128i *v, uint8_t *dst, int32_t pitch)
{
  const __m128i zero = _mm_setzero_si128();
#pragma GCC unroll 4
  for (int y = 0; y < 8; y += 2) {
    uint8_t *d0 = dst + y * pitch, *d1 = d0 + pitch;
    const __m128i p0 = _mm_unpacklo_epi8(_mm_loadl_epi64((const __m128i *)d0), zero);
    const __m128i p1 = _mm_unpacklo_epi8(_mm_loadl_epi64((const __m128i *)d1), zero);
    const __m128i r = _mm_packus_epi16(_mm_add_epi16(p0, v[y]), _mm_add_epi16(p1, v[y + 1]));
    _mm_storel_epi64((__m128i *)d0, r);
    _mm_storel_epi64((__m128i *)d1, _mm_unpackhi_epi64(r, r));
  }
}

template <int ROWS>
void IdctAdd(const int16_t *k, uint8_t *dst, int32_t pitch)
{
  __m128i v[8];
  IdctRows<ROWS>(k, v);
  AddRows8(v, dst, pitch);
}

// Only K[0] and K[8] (u 1, v 0): the first pass changes no vertical frequency but 0 and the second
// pass of one input copies it, so every row is the first pass's output of (K[0], K[8]) over u,
// shifted. With x2..x7 zero that pass is x0 + r, x0 + w, x0 + g, x0 + z, x0 - z, x0 - g, x0 - w,
// x0 - r where r = x1 + s2 - s4, w = x1, g = x1 - s2 - s4, z = s2 (s2 = x1 >> 2, s4 = x1 >> 4):
// one weighted sum per lane, with weights -1, 0 and 1 that the 16-bit wrap keeps exact.
inline __m128i OneRow(const int16_t *k)
{
  const __m128i x0 = _mm_set1_epi16(k[0]), x1 = _mm_set1_epi16(k[8]);
  const __m128i s2 = Sr<2>(x1), s4 = Sr<4>(x1);
  const __m128i a = _mm_setr_epi16(1, 1, 1, 0, 0, -1, -1, -1);
  const __m128i b = _mm_setr_epi16(1, 0, -1, 1, -1, 1, 0, -1);
  const __m128i c = _mm_setr_epi16(-1, 0, -1, 0, 0, 1, 0, 1);
  const __m128i sum = Add(Add(x0, _mm_mullo_epi16(x1, a)),
                          Add(_mm_mullo_epi16(s2, b), _mm_mullo_epi16(s4, c)));
  return Sr<6>(sum);
}

void IdctOne(const int16_t *k, int16_t *dst, int32_t stride)
{
  const __m128i row = OneRow(k);
  for (int y = 0; y < 8; y++) _mm_storeu_si128((__m128i *)(dst + y * stride), row);
}

void IdctAddOne(const int16_t *k, uint8_t *dst, int32_t pitch)
{
  __m128i v[8];
  v[0] = OneRow(k);
  for (int y = 1; y < 8; y++) v[y] = v[0];
  AddRows8(v, dst, pitch);
}

void IdctAddDc(const int16_t *k, uint8_t *dst, int32_t pitch)
{
  __m128i v[8];
  for (__m128i &row : v) row = _mm_set1_epi16(int16_t(k[0] >> 6));
  AddRows8(v, dst, pitch);
}

void IdctDc(const int16_t *k, int16_t *dst, int32_t stride)
{
  __m128i v = _mm_set1_epi16(int16_t(k[0] >> 6));
  for (int y = 0; y < 8; y++) _mm_storeu_si128((__m128i *)(dst + y * stride), v);
}

// An 8x8 block of floats as eight rows of two four-lane halves.
struct Rows8 {
  __m128 lo[8], hi[8];
};

inline void Transpose8(Rows8 &m)
{
  _MM_TRANSPOSE4_PS(m.lo[0], m.lo[1], m.lo[2], m.lo[3]);
  _MM_TRANSPOSE4_PS(m.hi[4], m.hi[5], m.hi[6], m.hi[7]);
  _MM_TRANSPOSE4_PS(m.hi[0], m.hi[1], m.hi[2], m.hi[3]);
  _MM_TRANSPOSE4_PS(m.lo[4], m.lo[5], m.lo[6], m.lo[7]);
  for (int i = 0; i < 4; i++) std::swap(m.hi[i], m.lo[i + 4]);
}

// The float transform down the columns of m (over the row index), lane-wise.
inline void Columns(Rows8 &m)
{
  const __m128 c1 = _mm_set1_ps(kZarvoLegacyC1), c2 = _mm_set1_ps(kZarvoLegacyC2),
               c3 = _mm_set1_ps(kZarvoLegacyC3), c4 = _mm_set1_ps(kZarvoLegacyC4);
  for (__m128 *h : {m.lo, m.hi}) {
    __m128 y[8];
    ZarvoGen2LegacyIdct8<__m128>(h[0], h[1], h[2], h[3], h[4], h[5], h[6], h[7], y, c1, c2, c3, c4);
    for (int j = 0; j < 8; j++) h[j] = y[j];
  }
}

// One block at a time with the rows in lanes: the same per-block arithmetic as the plain version.
void LegacyIdct4(const int32_t *levels, const float *dc, const float *matrix, float scale,
                 int16_t *out)
{
  const __m128 s = _mm_set1_ps(scale);
  const __m128 lo = _mm_set1_ps(-32768.0f), hi = _mm_set1_ps(32767.0f);
  const __m128i bias = _mm_set1_epi16(512);
  for (int b = 0; b < 4; b++) {
    const int32_t *l = levels + 64 * b;
    Rows8 m;
    for (int v = 0; v < 8; v++) {
      m.lo[v] = _mm_mul_ps(_mm_cvtepi32_ps(_mm_loadu_si128((const __m128i *)(l + 8 * v))),
                           _mm_mul_ps(_mm_loadu_ps(matrix + 8 * v), s));
      m.hi[v] = _mm_mul_ps(_mm_cvtepi32_ps(_mm_loadu_si128((const __m128i *)(l + 8 * v + 4))),
                           _mm_mul_ps(_mm_loadu_ps(matrix + 8 * v + 4), s));
    }
    const float f00 = (dc[b] * 0.125f) + 512.5f;
    m.lo[0] = _mm_move_ss(m.lo[0], _mm_set_ss(f00));
    Columns(m);  // pass 1 over v: rows are now y
    Transpose8(m);
    Columns(m);  // pass 2 over u: rows are x, lanes y
    Transpose8(m);
    for (int y = 0; y < 8; y++) {
      const __m128i a = _mm_cvttps_epi32(_mm_min_ps(_mm_max_ps(m.lo[y], lo), hi));
      const __m128i c = _mm_cvttps_epi32(_mm_min_ps(_mm_max_ps(m.hi[y], lo), hi));
      _mm_storeu_si128((__m128i *)(out + 64 * b + 8 * y),
                       _mm_sub_epi16(_mm_packs_epi32(a, c), bias));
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

void AddDc16(uint8_t *dst, int32_t pitch, const uint8_t *pred, int32_t predPitch,
             const int16_t *dc)
{
  const __m128i zero = _mm_setzero_si128();
  for (int half = 0; half < 2; half++) {
    const __m128i left = _mm_set1_epi16(dc[2 * half]), right = _mm_set1_epi16(dc[2 * half + 1]);
    for (int y = 8 * half; y < 8 * half + 8; y++) {
      __m128i p = _mm_loadu_si128((const __m128i *)(pred + y * predPitch));
      __m128i lo = _mm_add_epi16(_mm_unpacklo_epi8(p, zero), left);
      __m128i hi = _mm_add_epi16(_mm_unpackhi_epi8(p, zero), right);
      _mm_storeu_si128((__m128i *)(dst + y * pitch), _mm_packus_epi16(lo, hi));
    }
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
  dsp->idct[ZARVO_IDCT_SIX] = Idct<6>;
  dsp->idct[ZARVO_IDCT_TWO] = Idct<2>;
  dsp->idct[ZARVO_IDCT_THREE] = Idct<3>;
  dsp->idct[ZARVO_IDCT_ONE] = IdctOne;
  dsp->idct[ZARVO_IDCT_SEVEN] = Idct<7>;
  dsp->idctAdd[ZARVO_IDCT_DC] = IdctAddDc;
  dsp->idctAdd[ZARVO_IDCT_REDUCED] = IdctAdd<4>;
  dsp->idctAdd[ZARVO_IDCT_FULL] = IdctAdd<8>;
  dsp->idctAdd[ZARVO_IDCT_SIX] = IdctAdd<6>;
  dsp->idctAdd[ZARVO_IDCT_TWO] = IdctAdd<2>;
  dsp->idctAdd[ZARVO_IDCT_THREE] = IdctAdd<3>;
  dsp->idctAdd[ZARVO_IDCT_ONE] = IdctAddOne;
  dsp->idctAdd[ZARVO_IDCT_SEVEN] = IdctAdd<7>;
  dsp->legacyIdct = LegacyIdct4;
  dsp->put16 = Put16;
  dsp->add16 = Add16;
  dsp->addDc16 = AddDc16;
  dsp->dcSum = DcSum;
}
