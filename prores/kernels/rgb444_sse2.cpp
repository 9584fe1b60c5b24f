// 4:4:4 RGB kernels with single-precision vectors: four pixels per operation under
// round-to-nearest-even, pixels assembled per row and written with non-temporal stores.
#include <emmintrin.h>

#include "prores/kernels/rgb444.h"
#include "prores/kernels/store_sse2.h"

using prores_sse2::NearestRounding;
using prores_sse2::RoundClamp8;
using prores_sse2::StoreGroup;

using namespace prores_writer;

namespace {

// Unpacking a vector with itself puts each sample in the upper half of a 32-bit lane, and the
// arithmetic shift brings it down with its sign: -3 becomes 0xFFFDFFFD, then -3 again. The float
// conversion is exact, since 16-bit integers fit the mantissa.
inline __m128 Lo(__m128i v) { return _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16)); }
inline __m128 Hi(__m128i v) { return _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16)); }

// Each row is computed as two halves of eight pixels, each half as two parts of four, then
// assembled in a local buffer and streamed out. With Aligned, both out and stride must be
// multiples of 16, because every row address has to be aligned.
template <int Kind, bool Aligned>
void Rows(uint8_t *out, const int16_t *s, int32_t stride, int32_t rows, const uint8_t *alpha, int32_t alphaStride,
          int32_t matrix)
{
  if (rows <= 0) return;
  // Declared ahead of the loop so that it stays in scope for every rounding step below.
  NearestRounding rounding;
  const int M = int(kFormats[Kind].maxValue);
  // Formats with a 16-bit maximum take 8 bytes per pixel and the others 4, so a row is 128 or 64
  // bytes.
  const int bpp = M == 65535 ? 8 : 4;
  const ProResRgbGains g = ProResMakeGains(matrix, M, 8);
  const __m128 ky = _mm_set1_ps(g.y), krv = _mm_set1_ps(g.rv), kgv = _mm_set1_ps(g.gv);
  const __m128 kgu = _mm_set1_ps(g.gu), kbu = _mm_set1_ps(g.bu);
  // Samples are centred on zero with 8 units per 10-bit step, so black (code 64) is 64 * 8 - 4096
  // = -3584 and becomes 0 here. The addition wraps at 16 bits as in Rgb444Pixel; a saturating one
  // would differ for extreme samples.
  const __m128i blackOffset = _mm_set1_epi16(3584);
  for (int r = 0; r < rows; r++) {
    __m128i R[2], G[2], B[2];
    for (int half = 0; half < 2; half++) {
      const int q = (r >= 8 ? 2 : 0) + half;
      // Cb block of each quadrant, in the order top left, top right, bottom left, bottom right.
      // The matching Cr block follows directly, hence cbs + 64 below; the top right quadrant uses
      // blocks 8 and 9.
      static const int kChroma[4] = {4, 8, 6, 10};
      const int16_t *ys = s + q * 64 + (r & 7) * 8;
      const int16_t *cbs = s + kChroma[q] * 64 + (r & 7) * 8;
      __m128i yv = _mm_add_epi16(_mm_loadu_si128((const __m128i *)ys), blackOffset);
      __m128i cbv = _mm_loadu_si128((const __m128i *)cbs), crv = _mm_loadu_si128((const __m128i *)(cbs + 64));
      __m128 res[3][2];
      for (int part = 0; part < 2; part++) {
        const __m128 y = part ? Hi(yv) : Lo(yv), cb = part ? Hi(cbv) : Lo(cbv), cr = part ? Hi(crv) : Lo(crv);
        const __m128 yf = _mm_mul_ps(y, ky);
        res[0][part] = _mm_add_ps(yf, _mm_mul_ps(cr, krv));
        // Keep this order of additions: float addition is not associative, and Rgb444Pixel also
        // adds the Cb term before the Cr term. Regrouping could change the last bit and so the
        // rounded pixel.
        res[1][part] = _mm_add_ps(_mm_add_ps(yf, _mm_mul_ps(cb, kgu)), _mm_mul_ps(cr, kgv));
        res[2][part] = _mm_add_ps(yf, _mm_mul_ps(cb, kbu));
      }
      R[half] = RoundClamp8(res[0][0], res[0][1], M);
      G[half] = RoundClamp8(res[1][0], res[1][1], M);
      B[half] = RoundClamp8(res[2][0], res[2][1], M);
    }
    // Sized for 16 pixels of 8 bytes; 4-byte formats fill and copy only the first 64 bytes. The
    // alignment is required by the _mm_load_si128 below.
    alignas(16) uint8_t pixels[128];
    // The alpha plane is addressed only for kinds that carry alpha, so the other kinds accept a
    // null pointer.
    const uint8_t *a = kFormats[Kind].alpha ? alpha + intptr_t(r) * alphaStride : nullptr;
    StoreGroup<Kind>(pixels, 0, R[0], G[0], B[0], a);
    StoreGroup<Kind>(pixels, 8, R[1], G[1], B[1], a);
    uint8_t *row = out + intptr_t(r) * stride;
    for (int k = 0; k < 16 * bpp; k += 16) {
      const __m128i v = _mm_load_si128((const __m128i *)(pixels + k));
      if (Aligned) {
        // Faults unless row + k is 16-byte aligned.
        _mm_stream_si128((__m128i *)(row + k), v);
      } else {
        int *p = (int *)(row + k);
        // The 4-byte streaming store has no alignment requirement, so the vector is shifted down
        // and written one 32-bit lane at a time.
        _mm_stream_si32(p, _mm_cvtsi128_si32(v));
        _mm_stream_si32(p + 1, _mm_cvtsi128_si32(_mm_srli_si128(v, 4)));
        _mm_stream_si32(p + 2, _mm_cvtsi128_si32(_mm_srli_si128(v, 8)));
        _mm_stream_si32(p + 3, _mm_cvtsi128_si32(_mm_srli_si128(v, 12)));
      }
    }
  }
}

}  // namespace

// The members by name: 16-byte streaming stores, and the Unaligned twin with 4-byte ones.
#define PRORES_RGB444_MEMBER(name, kind)                                                                   \
  void name(uint8_t *o, const int16_t *s, int32_t st, int32_t n, const uint8_t *a, int32_t as, int32_t m)  \
  {                                                                                                        \
    Rows<kind, true>(o, s, st, n, a, as, m);                                                               \
  }                                                                                                        \
  void name##Unaligned(uint8_t *o, const int16_t *s, int32_t st, int32_t n, const uint8_t *a, int32_t as,  \
                       int32_t m)                                                                          \
  {                                                                                                        \
    Rows<kind, false>(o, s, st, n, a, as, m);                                                              \
  }
PRORES_RGB444_MEMBER(ProResRows32444, PRW_32)
PRORES_RGB444_MEMBER(ProResRows32444Alpha, PRW_32_ALPHA)
PRORES_RGB444_MEMBER(ProResRowsBgra444, PRW_BGRA)
PRORES_RGB444_MEMBER(ProResRowsBgra444Alpha, PRW_BGRA_ALPHA)
PRORES_RGB444_MEMBER(ProResRowsR10k444, PRW_R10K)
PRORES_RGB444_MEMBER(ProResRowsB64a444, PRW_B64A)
PRORES_RGB444_MEMBER(ProResRowsB64a444Alpha, PRW_B64A_ALPHA)
PRORES_RGB444_MEMBER(ProResRowsN302444, PRW_N302)
PRORES_RGB444_MEMBER(ProResRowsR210444, PRW_R210)
#undef PRORES_RGB444_MEMBER

const ProResRowKernel kProResRgb444Sse2[PRW_COUNT] = {
    ProResRows32444,   ProResRows32444Alpha,   ProResRowsBgra444, ProResRowsBgra444Alpha, ProResRowsR10k444,
    ProResRowsB64a444, ProResRowsB64a444Alpha, ProResRowsN302444, ProResRowsR210444};
// The ProResWriterKind value is the index, so both tables must keep the order of that enum.
const ProResRowKernel kProResRgb444Sse2Unaligned[PRW_COUNT] = {
    ProResRows32444Unaligned,   ProResRows32444AlphaUnaligned,   ProResRowsBgra444Unaligned,
    ProResRowsBgra444AlphaUnaligned, ProResRowsR10k444Unaligned, ProResRowsB64a444Unaligned,
    ProResRowsB64a444AlphaUnaligned, ProResRowsN302444Unaligned, ProResRowsR210444Unaligned};
