// Second-pass writers with single-precision vectors: four pixel pairs per step, the same
// operations in the same order as the plain writers, under round-to-nearest-even.
#include <emmintrin.h>
#include <xmmintrin.h>

#include "prores/kernels/sse2_common.h"
#include "prores/kernels/writer_common.h"

using prores_sse2::NearestRounding;

using namespace prores_writer;

namespace {

// Four pairs' even and odd results in pixel order (even, odd, even, odd, ...), clamped.
inline __m128i Clamp8(__m128 even, __m128 odd, int M)
{
  return prores_sse2::RoundClamp8(_mm_unpacklo_ps(even, odd), _mm_unpackhi_ps(even, odd), M);
}

inline __m128i Swap16(__m128i v) { return _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8)); }

// Stores pixels x .. x + 7 from 16-bit lanes of R, G and B in pixel order.
template <int Kind>
inline void StoreGroup(uint8_t *row, int x, __m128i R, __m128i G, __m128i B, const uint8_t *alpha)
{
  if (Kind == PRW_B64A || Kind == PRW_B64A_ALPHA) {
    const __m128i A = Kind == PRW_B64A_ALPHA ? Swap16(_mm_loadu_si128((const __m128i *)(alpha + 2 * x)))
                                             : _mm_set1_epi16(-1);
    R = Swap16(R);
    G = Swap16(G);
    B = Swap16(B);
    const __m128i arLo = _mm_unpacklo_epi16(A, R), arHi = _mm_unpackhi_epi16(A, R);
    const __m128i gbLo = _mm_unpacklo_epi16(G, B), gbHi = _mm_unpackhi_epi16(G, B);
    uint8_t *p = row + 8 * x;
    _mm_storeu_si128((__m128i *)p, _mm_unpacklo_epi32(arLo, gbLo));
    _mm_storeu_si128((__m128i *)(p + 16), _mm_unpackhi_epi32(arLo, gbLo));
    _mm_storeu_si128((__m128i *)(p + 32), _mm_unpacklo_epi32(arHi, gbHi));
    _mm_storeu_si128((__m128i *)(p + 48), _mm_unpackhi_epi32(arHi, gbHi));
  } else if (Kind == PRW_32 || Kind == PRW_32_ALPHA || Kind == PRW_BGRA || Kind == PRW_BGRA_ALPHA) {
    const bool withAlpha = Kind == PRW_32_ALPHA || Kind == PRW_BGRA_ALPHA;
    const __m128i A = withAlpha ? _mm_loadl_epi64((const __m128i *)(alpha + x)) : _mm_set1_epi8(-1);
    const __m128i r8 = _mm_packus_epi16(R, R), g8 = _mm_packus_epi16(G, G), b8 = _mm_packus_epi16(B, B);
    __m128i first, second;
    if (Kind == PRW_32 || Kind == PRW_32_ALPHA) {
      first = _mm_unpacklo_epi8(A, r8);
      second = _mm_unpacklo_epi8(g8, b8);
    } else {
      first = _mm_unpacklo_epi8(b8, g8);
      second = _mm_unpacklo_epi8(r8, A);
    }
    uint8_t *p = row + 4 * x;
    _mm_storeu_si128((__m128i *)p, _mm_unpacklo_epi16(first, second));
    _mm_storeu_si128((__m128i *)(p + 16), _mm_unpackhi_epi16(first, second));
  } else {
    alignas(16) uint16_t r[8], g[8], b[8];
    _mm_store_si128((__m128i *)r, R);
    _mm_store_si128((__m128i *)g, G);
    _mm_store_si128((__m128i *)b, B);
    for (int i = 0; i < 8; i++) StorePixel<Kind>(row, x + i, r[i], g[i], b[i], alpha);
  }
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
  const __m128i offsets = _mm_setr_epi32(32768, 4096, 32768, 4096);
  for (int r = 0; r < rows; r++) {
    int p = 0;
    // Vector steps while all eight pixels and the pair after them lie inside the width.
    for (; 2 * p + 8 < width; p += 4) {
      const uint8_t *src = in + 8 * p;
      __m128i v0 = _mm_loadu_si128((const __m128i *)src), v1 = _mm_loadu_si128((const __m128i *)(src + 16));
      const __m128i z = _mm_setzero_si128();
      __m128 a = _mm_cvtepi32_ps(_mm_sub_epi32(_mm_unpacklo_epi16(v0, z), offsets));
      __m128 b = _mm_cvtepi32_ps(_mm_sub_epi32(_mm_unpackhi_epi16(v0, z), offsets));
      __m128 c = _mm_cvtepi32_ps(_mm_sub_epi32(_mm_unpacklo_epi16(v1, z), offsets));
      __m128 d = _mm_cvtepi32_ps(_mm_sub_epi32(_mm_unpackhi_epi16(v1, z), offsets));
      _MM_TRANSPOSE4_PS(a, b, c, d);  // a = Cb, b = Y0, c = Cr, d = Y1 of pairs p..p+3
      __m128 nextCb = _mm_set1_ps(float(int(Rd16(src + 32)) - 32768));
      __m128 nextCr = _mm_set1_ps(float(int(Rd16(src + 36)) - 32768));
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

const ProResWriterFn kProResWritersSse2[PRW_COUNT] = {
    Write<PRW_32>, Write<PRW_32_ALPHA>, Write<PRW_BGRA>, Write<PRW_BGRA_ALPHA>, Write<PRW_R10K>,
    Write<PRW_B64A>, Write<PRW_B64A_ALPHA>, Write<PRW_N302>, Write<PRW_R210>};
