// Vector pixel stores shared by the second-pass writers and the 4:4:4 RGB kernels: eight
// pixels from 16-bit R, G and B lanes into the caller's layout.
#pragma once

#include "prores/kernels/sse2_common.h"
#include "prores/kernels/writer_common.h"

namespace prores_sse2 {

using prores_writer::StorePixel;

// Interleaves eight pixels from separate R, G and B lanes into the byte order of the output
// format. The 16-bit and 8-bit layouts are built with unpack instructions, while the 10-bit ones
// go through the scalar StorePixel. Callers pass values already clamped to the format's maximum,
// and all eight pixels must lie inside the row because the whole group is stored.
inline __m128i Swap16(__m128i v) { return _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8)); }

// Stores pixels x .. x + 7 from 16-bit lanes of R, G and B in pixel order.
template <int Kind>
inline void StoreGroup(uint8_t *row, int x, __m128i R, __m128i G, __m128i B, const uint8_t *alpha)
{
  if (Kind == PRW_B64A || Kind == PRW_B64A_ALPHA) {
    // Alpha arrives little-endian, two bytes per pixel, and needs the same swap as the colours;
    // opaque 0xFFFF reads the same either way.
    const __m128i A = Kind == PRW_B64A_ALPHA ? Swap16(_mm_loadu_si128((const __m128i *)(alpha + 2 * x)))
                                             : _mm_set1_epi16(-1);
    R = Swap16(R);
    G = Swap16(G);
    B = Swap16(B);
    // Two interleaving steps give memory order: A0 R0 A1 R1 and G0 B0 G1 B1 become A0 R0 G0 B0 A1
    // R1 G1 B1, which is the first 16 bytes.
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
    // Packing a register with itself leaves all eight bytes in the low half, the only half the
    // unpacks below read.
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

}  // namespace prores_sse2
