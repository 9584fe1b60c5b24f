// Second-pass writers with single-precision vectors: four pixel pairs per step, the same
// operations in the same order as the plain writers, under round-to-nearest-even.
#include <emmintrin.h>
#include <xmmintrin.h>

#include "prores/kernels/store_sse2.h"

using prores_sse2::NearestRounding;
using prores_sse2::StoreGroup;

using namespace prores_writer;

namespace {

// Four pairs' even and odd results in pixel order (even, odd, even, odd, ...), clamped.
inline __m128i Clamp8(__m128 even, __m128 odd, int M)
{
  return prores_sse2::RoundClamp8(_mm_unpacklo_ps(even, odd), _mm_unpackhi_ps(even, odd), M);
}

template <int Kind>
void Write(const uint8_t *in, int32_t inStride, const uint8_t *alpha, int32_t alphaStride, uint8_t *out,
           int32_t outStride, int32_t width, int32_t rows, int32_t matrix)
{
  if (width < 1 || rows < 1) return;
  NearestRounding rounding;
  const int M = int(kFormats[Kind].maxValue);
  const ProResRgbGains g = ProResMakeGains(matrix, M, 64);
  const __m128 gy = _mm_set1_ps(g.y), grv = _mm_set1_ps(g.rv), ggv = _mm_set1_ps(g.gv);
  const __m128 ggu = _mm_set1_ps(g.gu), gbu = _mm_set1_ps(g.bu), grv2 = _mm_set1_ps(g.rv2);
  const __m128 ggv2 = _mm_set1_ps(g.gv2), ggu2 = _mm_set1_ps(g.gu2), gbu2 = _mm_set1_ps(g.bu2);
  const __m128i chromaOffset = _mm_set1_epi32(32768), lumaOffset = _mm_set1_epi32(4096), low16 = _mm_set1_epi32(0xFFFF);
  for (int r = 0; r < rows; r++) {
    int p = 0;
    // Vector steps while all eight pixels lie inside the width; the last pair of a row is its own
    // neighbour.
    for (; 2 * p + 8 <= width; p += 4) {
      const uint8_t *src = in + 8 * p;
      const __m128i v0 = _mm_loadu_si128((const __m128i *)src), v1 = _mm_loadu_si128((const __m128i *)(src + 16));
      // Each 32-bit lane holds (Cb, Y0) or (Cr, Y1): low halves give the chroma, high halves the
      // luma, and even/odd lanes across both loads separate Cb from Cr and Y0 from Y1.
      const __m128 c0 = _mm_castsi128_ps(_mm_and_si128(v0, low16)), c1 = _mm_castsi128_ps(_mm_and_si128(v1, low16));
      const __m128 y0 = _mm_castsi128_ps(_mm_srli_epi32(v0, 16)), y1 = _mm_castsi128_ps(_mm_srli_epi32(v1, 16));
      auto even = [](__m128 x, __m128 y) { return _mm_castps_si128(_mm_shuffle_ps(x, y, _MM_SHUFFLE(2, 0, 2, 0))); };
      auto odd = [](__m128 x, __m128 y) { return _mm_castps_si128(_mm_shuffle_ps(x, y, _MM_SHUFFLE(3, 1, 3, 1))); };
      const __m128 a = _mm_cvtepi32_ps(_mm_sub_epi32(even(c0, c1), chromaOffset));  // Cb of pairs p..p+3
      const __m128 c = _mm_cvtepi32_ps(_mm_sub_epi32(odd(c0, c1), chromaOffset));   // Cr
      const __m128 b = _mm_cvtepi32_ps(_mm_sub_epi32(even(y0, y1), lumaOffset));    // Y0
      const __m128 d = _mm_cvtepi32_ps(_mm_sub_epi32(odd(y0, y1), lumaOffset));     // Y1
      const uint8_t *next = 2 * p + 8 < width ? src + 32 : src + 24;
      __m128 nextCb = _mm_set1_ps(float(int(Rd16(next)) - 32768));
      __m128 nextCr = _mm_set1_ps(float(int(Rd16(next + 4)) - 32768));
      __m128 ncb = _mm_shuffle_ps(_mm_move_ss(a, nextCb), _mm_move_ss(a, nextCb), 0x39);
      __m128 ncr = _mm_shuffle_ps(_mm_move_ss(c, nextCr), _mm_move_ss(c, nextCr), 0x39);
      __m128 scb = _mm_add_ps(a, ncb), scr = _mm_add_ps(c, ncr);
      __m128 l0 = _mm_mul_ps(b, gy), l1 = _mm_mul_ps(d, gy);
      __m128 r0 = _mm_add_ps(_mm_mul_ps(c, grv), l0);
      __m128 g0 = _mm_add_ps(_mm_add_ps(_mm_mul_ps(c, ggv), _mm_mul_ps(a, ggu)), l0);
      __m128 b0 = _mm_add_ps(_mm_mul_ps(a, gbu), l0);
      __m128 r1 = _mm_add_ps(_mm_mul_ps(scr, grv2), l1);
      __m128 g1 = _mm_add_ps(_mm_add_ps(_mm_mul_ps(scr, ggv2), _mm_mul_ps(scb, ggu2)), l1);
      __m128 b1 = _mm_add_ps(_mm_mul_ps(scb, gbu2), l1);
      StoreGroup<Kind>(out, 2 * p, Clamp8(r0, r1, M), Clamp8(g0, g1, M), Clamp8(b0, b1, M), alpha);
    }
    ConvertTail<Kind>(in, out, alpha, width, p, g, M);
    in += inStride;
    out += outStride;
    if (alpha) alpha += alphaStride;
  }
}

}  // namespace

// The writers by name.
#define PRORES_WRITER(name, kind)                                                                          \
  void name(const uint8_t *in, int32_t is, const uint8_t *a, int32_t as, uint8_t *o, int32_t os, int32_t w, \
            int32_t r, int32_t m)                                                                          \
  {                                                                                                        \
    Write<kind>(in, is, a, as, o, os, w, r, m);                                                            \
  }
PRORES_WRITER(ProResWrite32, PRW_32)
PRORES_WRITER(ProResWrite32Alpha, PRW_32_ALPHA)
PRORES_WRITER(ProResWriteBgra, PRW_BGRA)
PRORES_WRITER(ProResWriteBgraAlpha, PRW_BGRA_ALPHA)
PRORES_WRITER(ProResWriteR10k, PRW_R10K)
PRORES_WRITER(ProResWriteB64a, PRW_B64A)
PRORES_WRITER(ProResWriteB64aAlpha, PRW_B64A_ALPHA)
PRORES_WRITER(ProResWriteN302, PRW_N302)
PRORES_WRITER(ProResWriteR210, PRW_R210)
#undef PRORES_WRITER

const ProResWriterFn kProResWritersSse2[PRW_COUNT] = {
    ProResWrite32,   ProResWrite32Alpha,   ProResWriteBgra, ProResWriteBgraAlpha, ProResWriteR10k,
    ProResWriteB64a, ProResWriteB64aAlpha, ProResWriteN302, ProResWriteR210};

// v210 packing, one group of six pixels per step. With m_k = s_2k + 1024 s_2k+1 (one multiply-add
// of the 32-bit lane holding samples 2k and 2k+1), the four words of a group are
// m0 | s2 << 20, s3 | m2 << 10, m3 | s8 << 20 and s9 | m5 << 10; the last partial group is packed plainly.
void ProResPackV210Sse2(const uint8_t *in, int32_t inStride, uint8_t *out, int32_t outStride, int32_t width,
                        int32_t rows)
{
  if (width < 1 || outStride < (width + 5) / 6 * 16) return;
  const int groups = width / 6;
  const __m128i weights = _mm_set1_epi32(1024 << 16 | 1), even = _mm_setr_epi32(-1, 0, -1, 0);
  for (int r = 0; r < rows; r++) {
    const uint8_t *src = in + intptr_t(r) * inStride;
    uint8_t *dst = out + intptr_t(r) * outStride;
    for (int k = 0; k < groups; k++) {
      const uint8_t *g = src + 24 * k;
      // A holds samples 0..7, B samples 4..11 of the group, both cut to 10 bits.
      const __m128i A = _mm_srli_epi16(_mm_loadu_si128((const __m128i *)g), 6);
      const __m128i B = _mm_srli_epi16(_mm_loadu_si128((const __m128i *)(g + 8)), 6);
      const __m128i mA = _mm_madd_epi16(A, weights);                       // m0 m1 m2 m3
      const __m128i mB = _mm_slli_epi32(_mm_madd_epi16(B, weights), 10);  // m2 m3 m4 m5, shifted
      const __m128 lo = _mm_castsi128_ps(_mm_unpacklo_epi32(mA, mB)), hi = _mm_castsi128_ps(_mm_unpackhi_epi32(mA, mB));
      const __m128i x = _mm_castps_si128(_mm_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 2, 1, 0)));  // m0, m2', m3, m5'
      // Lanes (s2,s3), (s2,s3), (s8,s9), (s8,s9): s2 and s8 shifted up by 20, s3 and s9 down by 16.
      const __m128i t = _mm_castps_si128(
          _mm_shuffle_ps(_mm_castsi128_ps(A), _mm_castsi128_ps(B), _MM_SHUFFLE(2, 2, 1, 1)));
      const __m128i y = _mm_or_si128(_mm_and_si128(even, _mm_slli_epi32(t, 20)), _mm_andnot_si128(even, _mm_srli_epi32(t, 16)));
      _mm_storeu_si128((__m128i *)(dst + 16 * k), _mm_or_si128(x, y));
    }
    const int x = 6 * groups;
    if (x < width) ProResPackV210(src + 4 * x, inStride, dst + 16 * groups, outStride, width - x, 1);
  }
}
