// The transform kernels of processors with SSE3: the complex rotation through add-subtract and
// duplicating loads. Same arithmetic as the SSE form, so both give the same bits.
#include <pmmintrin.h>

#include "zarvo/audio/audio.h"
#include "zarvo/audio/fft_tables.h"

namespace {

struct MulSse3 {
  __m128 operator()(__m128 b, __m128 w) const
  {
    const __m128 re = _mm_moveldup_ps(b);
    const __m128 im = _mm_movehdup_ps(b);
    const __m128 swapped = _mm_shuffle_ps(w, w, _MM_SHUFFLE(2, 3, 0, 1));
    return _mm_addsub_ps(_mm_mul_ps(re, w), _mm_mul_ps(im, swapped));
  }
};

}  // namespace

void ZarvoFftPassesForwardSse3(float *data, uint32_t m)
{
  ZarvoFftPasses<false>(data, m, MulSse3());
}

void ZarvoFftPassesInverseSse3(float *data, uint32_t m)
{
  ZarvoFftPasses<true>(data, m, MulSse3());
}
