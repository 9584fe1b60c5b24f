// Building blocks shared by the single-precision vector kernels: forced round-to-nearest for the call,
// and rounding with clamping of eight results to [0, M] as 16-bit lanes.
#pragma once

#include <emmintrin.h>
#include <xmmintrin.h>

#include <cstdint>

namespace prores_sse2 {

// Sets round-to-nearest-even for the conversions and restores the caller's rounding on exit.
struct NearestRounding {
  unsigned saved = _mm_getcsr();
  NearestRounding() { _mm_setcsr(saved & ~0x6000u); }
  ~NearestRounding() { _mm_setcsr(saved); }
};

// Lanes 0-3 from a, 4-7 from b, each rounded and clamped to [0, M].
inline __m128i RoundClamp8(__m128 a, __m128 b, int M)
{
  __m128i x = _mm_cvtps_epi32(a), y = _mm_cvtps_epi32(b);
  if (M == 65535) {
    const __m128i bias = _mm_set1_epi32(32768);
    return _mm_add_epi16(_mm_packs_epi32(_mm_sub_epi32(x, bias), _mm_sub_epi32(y, bias)), _mm_set1_epi16(-32768));
  }
  return _mm_min_epi16(_mm_max_epi16(_mm_packs_epi32(x, y), _mm_setzero_si128()), _mm_set1_epi16(int16_t(M)));
}

}  // namespace prores_sse2
