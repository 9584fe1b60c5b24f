// 16-bit 4:2:2 intermediate kernels (v216, w216) with 128-bit operations; the streaming
// members store with non-temporal stores (16 bytes aligned, 4 bytes otherwise).
#include <emmintrin.h>

#include "prores/kernels/kernels.h"

namespace {

// How Put writes 16 bytes: one aligned streaming store, four 4-byte streaming stores, or one
// ordinary unaligned store.
enum Store { kStream16, kStream4, kPlain16 };

template <int Shift>
inline __m128i Map(__m128i s)
{
  const __m128i lo = _mm_set1_epi16(Shift == 3 ? -4096 : -508), hi = _mm_set1_epi16(Shift == 3 ? 4095 : 507);
  // Clamping must come before the shift: 4095 * 8 = 32760 still fits a signed 16-bit lane, while
  // 4096 * 8 would wrap to a negative value.
  s = _mm_min_epi16(_mm_max_epi16(s, lo), hi);
  // Adding -32768 equals adding 32768 modulo 65536, so a zero sample gives 0x8000 as in the plain
  // kernel.
  return _mm_add_epi16(_mm_slli_epi16(s, Shift), _mm_set1_epi16(-32768));
}

template <Store S>
inline void Put(uint8_t *p, __m128i v)
{
  if (S == kStream16) {
    // Needs p on a 16-byte boundary, or the store faults.
    _mm_stream_si128((__m128i *)p, v);
  } else if (S == kStream4) {
    int *q = (int *)p;
    _mm_stream_si32(q, _mm_cvtsi128_si32(v));
    _mm_stream_si32(q + 1, _mm_cvtsi128_si32(_mm_srli_si128(v, 4)));
    _mm_stream_si32(q + 2, _mm_cvtsi128_si32(_mm_srli_si128(v, 8)));
    _mm_stream_si32(q + 3, _mm_cvtsi128_si32(_mm_srli_si128(v, 12)));
  } else {
    _mm_storeu_si128((__m128i *)p, v);
  }
}

inline __m128i Load(const int16_t *p) { return _mm_loadu_si128((const __m128i *)p); }

// Even-column chroma pairs of a 4:4:4 block row pair: (Cb0,Cr0), (Cb2,Cr2), (Cb4,Cr4), (Cb6,Cr6).
inline __m128i EvenPairs(__m128i cb, __m128i cr)
{
  // The unpacks form pairs 0-3 and 4-7. Shuffle 0x08 moves 32-bit lanes 0 and 2 into the low half,
  // keeping pairs 0 and 2 of lo, and 4 and 6 of hi; the last unpack joins them.
  __m128i lo = _mm_unpacklo_epi16(cb, cr), hi = _mm_unpackhi_epi16(cb, cr);
  return _mm_unpacklo_epi64(_mm_shuffle_epi32(lo, 0x08), _mm_shuffle_epi32(hi, 0x08));
}

template <int Shift, bool Is444, Store S>
inline void Row(uint8_t *o, const int16_t *samples, int r)
{
  const int t = r & 7, bottom = r >= 8;
  __m128i yl = Map<Shift>(Load(samples + (bottom ? 2 : 0) * 64 + t * 8));
  __m128i yr = Map<Shift>(Load(samples + (bottom ? 3 : 1) * 64 + t * 8));
  __m128i cl, ch;  // (Cb, Cr) pairs 0-3 and 4-7
  if (!Is444) {
    __m128i cb = Map<Shift>(Load(samples + (bottom ? 6 : 4) * 64 + t * 8));
    __m128i cr = Map<Shift>(Load(samples + (bottom ? 7 : 5) * 64 + t * 8));
    cl = _mm_unpacklo_epi16(cb, cr);
    ch = _mm_unpackhi_epi16(cb, cr);
  } else {
    const int l = bottom ? 6 : 4, rt = bottom ? 10 : 8;
    // Pairs are picked before mapping, so one Map call handles all the chroma kept for eight
    // pixels. Map works lane by lane, so the order does not alter the result.
    cl = Map<Shift>(EvenPairs(Load(samples + l * 64 + t * 8), Load(samples + (l + 1) * 64 + t * 8)));
    ch = Map<Shift>(EvenPairs(Load(samples + rt * 64 + t * 8), Load(samples + (rt + 1) * 64 + t * 8)));
  }
  // Interleaving (Cb, Cr) pairs with luma gives Cb0, Y0, Cr0, Y1 and so on. Each store covers four
  // pixels, 64 bytes for the row.
  Put<S>(o, _mm_unpacklo_epi16(cl, yl));
  Put<S>(o + 16, _mm_unpackhi_epi16(cl, yl));
  Put<S>(o + 32, _mm_unpacklo_epi16(ch, yr));
  Put<S>(o + 48, _mm_unpackhi_epi16(ch, yr));
}

template <int Shift, bool Is444, Store S>
void Rows(uint8_t *out, const int16_t *samples, int32_t stride, int32_t rows)
{
  // The offset is widened to intptr_t before multiplying, so a large stride cannot overflow 32
  // bits.
  for (int r = 0; r < rows; r++) Row<Shift, Is444, S>(out + intptr_t(r) * stride, samples, r);
}

}  // namespace

// Both o and st must be multiples of 16, as every row starts with an aligned streaming store.
void ProResRowsV216Direct(uint8_t *o, const int16_t *s, int32_t st, int32_t rows, const uint8_t *, int32_t, int32_t)
{
  Rows<3, false, kStream16>(o, s, st, rows);
}
void ProResRowsV216DirectUnaligned(uint8_t *o, const int16_t *s, int32_t st, int32_t rows, const uint8_t *, int32_t, int32_t)
{
  Rows<3, false, kStream4>(o, s, st, rows);
}
// Ordinary stores accept any address. The AVX2 member also calls this for an odd last row, with
// the sample pointer moved so that the row reads as row 0.
void ProResRowsV216Temp(uint8_t *o, const int16_t *s, int32_t st, int32_t rows, const uint8_t *, int32_t, int32_t)
{
  Rows<3, false, kPlain16>(o, s, st, rows);
}
void ProResRowsW216422(uint8_t *o, const int16_t *s, int32_t st, int32_t rows, const uint8_t *, int32_t, int32_t)
{
  Rows<6, false, kPlain16>(o, s, st, rows);
}
void ProResRowsV216444(uint8_t *o, const int16_t *s, int32_t st, int32_t rows, const uint8_t *, int32_t, int32_t)
{
  Rows<3, true, kStream16>(o, s, st, rows);
}
void ProResRowsV216444Unaligned(uint8_t *o, const int16_t *s, int32_t st, int32_t rows, const uint8_t *, int32_t, int32_t)
{
  Rows<3, true, kStream4>(o, s, st, rows);
}
// Unlike the v216 4:4:4 members, this one uses ordinary stores and so has no Unaligned twin.
void ProResRowsW216444(uint8_t *o, const int16_t *s, int32_t st, int32_t rows, const uint8_t *, int32_t, int32_t)
{
  Rows<6, true, kPlain16>(o, s, st, rows);
}
