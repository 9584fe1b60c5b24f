// Second-pass writers in 256-bit registers: eight pixel pairs per step, the same single-precision
// operations in the same order as the plain writers, under round-to-nearest-even. The sum of a
// pair's chroma and its neighbour's is formed on the integers (both are whole numbers below 2^16,
// so the float sum the plain writer forms is exact and equal). Built with AVX2, chosen where it runs.
#include <immintrin.h>

#include "prores/kernels/store_sse2.h"

using prores_sse2::NearestRounding;
using prores_sse2::StoreGroup;

using namespace prores_writer;

namespace {

struct Gains {
  __m256 y, rv, gv, gu, bu, rv2, gv2, gu2, bu2;
  explicit Gains(const ProResRgbGains &g)
      : y(_mm256_set1_ps(g.y)), rv(_mm256_set1_ps(g.rv)), gv(_mm256_set1_ps(g.gv)), gu(_mm256_set1_ps(g.gu)),
        bu(_mm256_set1_ps(g.bu)), rv2(_mm256_set1_ps(g.rv2)), gv2(_mm256_set1_ps(g.gv2)),
        gu2(_mm256_set1_ps(g.gu2)), bu2(_mm256_set1_ps(g.bu2))
  {
  }
};

inline __m256i Load(const uint8_t *p) { return _mm256_loadu_si256((const __m256i *)p); }
inline __m256i Even(__m256i x, __m256i y)
{
  return _mm256_castps_si256(_mm256_shuffle_ps(_mm256_castsi256_ps(x), _mm256_castsi256_ps(y), 0x88));
}
inline __m256i Odd(__m256i x, __m256i y)
{
  return _mm256_castps_si256(_mm256_shuffle_ps(_mm256_castsi256_ps(x), _mm256_castsi256_ps(y), 0xDD));
}

// Even and odd results of eight pairs (pair order 0 1 4 5 | 2 3 6 7) into sixteen 16-bit values,
// rounded and clamped to [0, M], in the pixel order 0-3 8-11 | 4-7 12-15 of the packing.
inline __m256i Clamp16Packed(__m256 even, __m256 odd, int M)
{
  const __m256i x = _mm256_cvtps_epi32(_mm256_unpacklo_ps(even, odd));  // pixels 0-3 | 4-7
  const __m256i y = _mm256_cvtps_epi32(_mm256_unpackhi_ps(even, odd));  // pixels 8-11 | 12-15
  // The results are far inside the 32-bit range: unsigned saturation is the clamp to [0, 65535].
  return M == 65535 ? _mm256_packus_epi32(x, y)
                    : _mm256_min_epi16(_mm256_max_epi16(_mm256_packs_epi32(x, y), _mm256_setzero_si256()),
                                       _mm256_set1_epi16(int16_t(M)));
}

// Sixteen b64a pixels (alpha, then R, G, B, big-endian 16-bit) from R, G and B in the packing's
// order 0-3 8-11 | 4-7 12-15 (alpha in pixel order).
template <int Kind>
inline void StoreB64a(uint8_t *p, const uint8_t *alpha, __m256i R, __m256i G, __m256i B)
{
  const __m256i swap = _mm256_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14, 1, 0, 3, 2, 5, 4, 7,
                                        6, 9, 8, 11, 10, 13, 12, 15, 14);
  const __m256i A = Kind == PRW_B64A_ALPHA ? _mm256_shuffle_epi8(_mm256_permute4x64_epi64(Load(alpha), 0xD8), swap)
                                           : _mm256_set1_epi16(-1);
  R = _mm256_shuffle_epi8(R, swap);
  G = _mm256_shuffle_epi8(G, swap);
  B = _mm256_shuffle_epi8(B, swap);
  const __m256i arLo = _mm256_unpacklo_epi16(A, R), arHi = _mm256_unpackhi_epi16(A, R);  // 0-3 | 4-7, 8-11 | 12-15
  const __m256i gbLo = _mm256_unpacklo_epi16(G, B), gbHi = _mm256_unpackhi_epi16(G, B);
  const __m256i p01 = _mm256_unpacklo_epi32(arLo, gbLo), p23 = _mm256_unpackhi_epi32(arLo, gbLo);  // 0 1 | 4 5, 2 3 | 6 7
  const __m256i p89 = _mm256_unpacklo_epi32(arHi, gbHi), p1011 = _mm256_unpackhi_epi32(arHi, gbHi);  // 8 9 | 12 13, 10 11 | 14 15
  _mm256_storeu_si256((__m256i *)p, _mm256_permute2x128_si256(p01, p23, 0x20));
  _mm256_storeu_si256((__m256i *)(p + 32), _mm256_permute2x128_si256(p01, p23, 0x31));
  _mm256_storeu_si256((__m256i *)(p + 64), _mm256_permute2x128_si256(p89, p1011, 0x20));
  _mm256_storeu_si256((__m256i *)(p + 96), _mm256_permute2x128_si256(p89, p1011, 0x31));
}

template <int Kind>
void Write(const uint8_t *in, int32_t inStride, const uint8_t *alpha, int32_t alphaStride, uint8_t *out,
           int32_t outStride, int32_t width, int32_t rows, int32_t matrix)
{
  if (width < 1 || rows < 1) return;
  NearestRounding rounding;
  const int M = int(kFormats[Kind].maxValue);
  const ProResRgbGains g = ProResMakeGains(matrix, M, 64);
  const Gains k(g);
  const __m256i low16 = _mm256_set1_epi32(0xFFFF), chromaOffset = _mm256_set1_epi32(32768);
  const __m256i lumaOffset = _mm256_set1_epi32(4096), sumOffset = _mm256_set1_epi32(65536);
  for (int r = 0; r < rows; r++) {
    int p = 0;
    // Steps while all sixteen pixels lie inside the width; the last pair of a row is its own neighbour.
    for (; 2 * p + 16 <= width; p += 8) {
      const uint8_t *src = in + 8 * p;
      // 32-bit lanes (Cb, Y0), (Cr, Y1) of pairs 0 1 | 2 3 and 4 5 | 6 7; the neighbours one pair on.
      const __m256i v0 = Load(src), v1 = Load(src + 32), n0 = Load(src + 8);
      __m256i n1;
      if (2 * p + 16 < width) {
        n1 = Load(src + 40);
      } else {
        const __m128i last = _mm_loadl_epi64((const __m128i *)(src + 56));
        n1 = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128((const __m128i *)(src + 40))),
                                     _mm_unpacklo_epi64(last, last), 1);
      }
      const __m256i c0 = _mm256_and_si256(v0, low16), c1 = _mm256_and_si256(v1, low16);
      const __m256i y0 = _mm256_srli_epi32(v0, 16), y1 = _mm256_srli_epi32(v1, 16);
      const __m256i s0 = _mm256_add_epi32(c0, _mm256_and_si256(n0, low16));
      const __m256i s1 = _mm256_add_epi32(c1, _mm256_and_si256(n1, low16));
      const __m256 a = _mm256_cvtepi32_ps(_mm256_sub_epi32(Even(c0, c1), chromaOffset));  // Cb
      const __m256 c = _mm256_cvtepi32_ps(_mm256_sub_epi32(Odd(c0, c1), chromaOffset));   // Cr
      const __m256 b = _mm256_cvtepi32_ps(_mm256_sub_epi32(Even(y0, y1), lumaOffset));    // Y0
      const __m256 d = _mm256_cvtepi32_ps(_mm256_sub_epi32(Odd(y0, y1), lumaOffset));     // Y1
      const __m256 scb = _mm256_cvtepi32_ps(_mm256_sub_epi32(Even(s0, s1), sumOffset));
      const __m256 scr = _mm256_cvtepi32_ps(_mm256_sub_epi32(Odd(s0, s1), sumOffset));
      const __m256 l0 = _mm256_mul_ps(b, k.y), l1 = _mm256_mul_ps(d, k.y);
      const __m256 r0 = _mm256_add_ps(_mm256_mul_ps(c, k.rv), l0);
      const __m256 g0 = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(c, k.gv), _mm256_mul_ps(a, k.gu)), l0);
      const __m256 b0 = _mm256_add_ps(_mm256_mul_ps(a, k.bu), l0);
      const __m256 r1 = _mm256_add_ps(_mm256_mul_ps(scr, k.rv2), l1);
      const __m256 g1 = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(scr, k.gv2), _mm256_mul_ps(scb, k.gu2)), l1);
      const __m256 b1 = _mm256_add_ps(_mm256_mul_ps(scb, k.bu2), l1);
      __m256i R = Clamp16Packed(r0, r1, M), G = Clamp16Packed(g0, g1, M), B = Clamp16Packed(b0, b1, M);
      if (Kind == PRW_B64A || Kind == PRW_B64A_ALPHA) {
        StoreB64a<Kind>(out + 16 * p, alpha ? alpha + 4 * p : nullptr, R, G, B);
      } else {
        R = _mm256_permute4x64_epi64(R, 0xD8);  // pixel order
        G = _mm256_permute4x64_epi64(G, 0xD8);
        B = _mm256_permute4x64_epi64(B, 0xD8);
        StoreGroup<Kind>(out, 2 * p, _mm256_castsi256_si128(R), _mm256_castsi256_si128(G),
                         _mm256_castsi256_si128(B), alpha);
        StoreGroup<Kind>(out, 2 * p + 8, _mm256_extracti128_si256(R, 1), _mm256_extracti128_si256(G, 1),
                         _mm256_extracti128_si256(B, 1), alpha);
      }
    }
    ConvertTail<Kind>(in, out, alpha, width, p, g, M);
    in += inStride;
    out += outStride;
    if (alpha) alpha += alphaStride;
  }
}

}  // namespace

const ProResWriterFn kProResWritersAvx2[PRW_COUNT] = {
    Write<PRW_32>,   Write<PRW_32_ALPHA>,   Write<PRW_BGRA>, Write<PRW_BGRA_ALPHA>, Write<PRW_R10K>,
    Write<PRW_B64A>, Write<PRW_B64A_ALPHA>, Write<PRW_N302>, Write<PRW_R210>};

// v210 packing, two groups of six pixels per step (one per 128-bit half): A holds samples 0..7 of
// a group and B samples 4..11; byte shuffles place each word's first two fields side by side for
// one multiply-add (f0 + 1024 f1) and its third field alone in a 32-bit lane (shifted by 20).
void ProResPackV210Avx2(const uint8_t *in, int32_t inStride, uint8_t *out, int32_t outStride, int32_t width,
                        int32_t rows)
{
  if (width < 1 || outStride < (width + 5) / 6 * 16) return;
  const int pairsOfGroups = width / 12;
  const __m256i first2A = _mm256_setr_epi8(0, 1, 2, 3, 6, 7, 8, 9, 12, 13, 14, 15, -1, -1, -1, -1, 0, 1, 2, 3, 6, 7,
                                           8, 9, 12, 13, 14, 15, -1, -1, -1, -1);
  const __m256i first2B = _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 10, 11, 12, 13, -1, -1,
                                           -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 10, 11, 12, 13);
  const __m256i thirdA = _mm256_setr_epi8(4, 5, -1, -1, 10, 11, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 4, 5, -1, -1,
                                          10, 11, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m256i thirdB = _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, 8, 9, -1, -1, 14, 15, -1, -1, -1, -1, -1,
                                          -1, -1, -1, -1, -1, 8, 9, -1, -1, 14, 15, -1, -1);
  const __m256i weights = _mm256_set1_epi32(1024 << 16 | 1);
  auto load2 = [](const uint8_t *lo, const uint8_t *hi) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128((const __m128i *)lo)),
                                   _mm_loadu_si128((const __m128i *)hi), 1);
  };
  for (int r = 0; r < rows; r++) {
    const uint8_t *src = in + intptr_t(r) * inStride;
    uint8_t *dst = out + intptr_t(r) * outStride;
    for (int k = 0; k < pairsOfGroups; k++) {
      const uint8_t *g = src + 48 * k;
      const __m256i A = _mm256_srli_epi16(load2(g, g + 24), 6), B = _mm256_srli_epi16(load2(g + 8, g + 32), 6);
      const __m256i f01 = _mm256_or_si256(_mm256_shuffle_epi8(A, first2A), _mm256_shuffle_epi8(B, first2B));
      const __m256i f2 = _mm256_or_si256(_mm256_shuffle_epi8(A, thirdA), _mm256_shuffle_epi8(B, thirdB));
      const __m256i word = _mm256_or_si256(_mm256_madd_epi16(f01, weights), _mm256_slli_epi32(f2, 20));
      _mm256_storeu_si256((__m256i *)(dst + 32 * k), word);
    }
    const int x = 12 * pairsOfGroups;
    if (x < width) ProResPackV210Sse2(src + 4 * x, inStride, dst + 32 * pairsOfGroups, outStride, width - x, 1);
  }
}
