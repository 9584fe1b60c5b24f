// The transform kernels of processors with SSE3: the complex rotation through add-subtract and
// duplicating loads, and the real split and DCT twiddle two bins at a time. Each lane does the
// SSE form's operations in the same order, so both tables give the same bits.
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

namespace {

// Split and unsplit of pairs k, k + 1 against pairs m - k, m - k - 1 (p is loaded from the
// lower of those, so its halves are swapped).
template <bool Inverse>
void SplitTwo(float *qp, float *pp, const float *tw)
{
  const __m128 half = _mm_set1_ps(0.5f);
  const __m128 q = _mm_loadu_ps(qp);
  const __m128 pl = _mm_loadu_ps(pp);
  const __m128 p = _mm_shuffle_ps(pl, pl, _MM_SHUFFLE(1, 0, 3, 2));
  const __m128 w = _mm_loadu_ps(tw);
  const __m128 c = _mm_moveldup_ps(w), s = _mm_movehdup_ps(w);
  const __m128 qre = _mm_moveldup_ps(q), qim = _mm_movehdup_ps(q);
  const __m128 e = _mm_moveldup_ps(Inverse ? _mm_mul_ps(_mm_sub_ps(q, p), half)
                                           : _mm_mul_ps(_mm_sub_ps(p, q), half));
  const __m128 f = _mm_movehdup_ps(_mm_mul_ps(_mm_add_ps(q, p), half));
  const __m128 g = _mm_sub_ps(_mm_mul_ps(c, e), _mm_mul_ps(s, f));
  const __m128 h = _mm_add_ps(_mm_mul_ps(s, e), _mm_mul_ps(c, f));
  const __m128 base = Inverse ? _mm_sub_ps(qre, e) : _mm_add_ps(qre, e);
  const __m128 d = _mm_sub_ps(qim, f);
  const __m128 qr = Inverse ? _mm_sub_ps(base, h) : _mm_add_ps(base, h);
  const __m128 pr = Inverse ? _mm_add_ps(base, h) : _mm_sub_ps(base, h);
  const __m128 qi = _mm_add_ps(g, d), pi = _mm_sub_ps(g, d);
  // (x0, x0, x1, x1) and (y0, y0, y1, y1) -> (x0, x1, y0, y1) -> pairs in memory order.
  const __m128 nq = _mm_shuffle_ps(qr, qi, _MM_SHUFFLE(2, 0, 2, 0));
  const __m128 np = _mm_shuffle_ps(pr, pi, _MM_SHUFFLE(2, 0, 2, 0));
  _mm_storeu_ps(qp, _mm_shuffle_ps(nq, nq, _MM_SHUFFLE(3, 1, 2, 0)));
  _mm_storeu_ps(pp, _mm_shuffle_ps(np, np, _MM_SHUFFLE(2, 0, 3, 1)));
}

template <bool Inverse>
void Split(float *d, uint32_t n)
{
  const float a = d[0], b = d[1];
  d[0] = Inverse ? (a + b) * 0.5f : a + b;
  d[1] = Inverse ? (a - b) * 0.5f : a - b;
  if (n < 8) return;
  const uint32_t m = n / 2;
  const float *tw = ZarvoFftQuarter(n / 4);
  uint32_t k = 1;
  for (; k + 1 < n / 4; k += 2) SplitTwo<Inverse>(d + 2 * k, d + 2 * (m - k - 1), tw + 2 * k);
  for (; k < n / 4; ++k) {
    if (Inverse)
      ZarvoFftUnsplitOne(d + 2 * k, d + 2 * (m - k), tw[2 * k], tw[2 * k + 1]);
    else
      ZarvoFftSplitOne(d + 2 * k, d + 2 * (m - k), tw[2 * k], tw[2 * k + 1]);
  }
}

}  // namespace

void ZarvoFftRealSplitSse3(float *data, uint32_t n)
{
  Split<false>(data, n);
}

void ZarvoFftRealUnsplitSse3(float *data, uint32_t n)
{
  Split<true>(data, n);
}

void ZarvoFftDctTwiddleSse3(float *out, const float *v, uint32_t n)
{
  out[0] = v[0];
  out[n / 2] = v[1] * 0.70710677f;
  const float *tw = ZarvoFftQuarter(n);
  const __m128 negate = _mm_set1_ps(-0.0f);
  uint32_t k = 1;
  for (; k + 1 < n / 2; k += 2) {
    const __m128 x = _mm_loadu_ps(v + 2 * k), w = _mm_loadu_ps(tw + 2 * k);
    const __m128 re = _mm_moveldup_ps(x), im = _mm_movehdup_ps(x);
    const __m128 c = _mm_moveldup_ps(w), s = _mm_xor_ps(_mm_movehdup_ps(w), negate);
    const __m128 a = _mm_sub_ps(_mm_mul_ps(c, re), _mm_mul_ps(s, im));
    const __m128 b = _mm_add_ps(_mm_mul_ps(c, im), _mm_mul_ps(s, re));
    const __m128 ab = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));  // a0 a1 b0 b1
    _mm_storel_pi(reinterpret_cast<__m64 *>(out + k), ab);
    _mm_storel_pi(reinterpret_cast<__m64 *>(out + n - k - 1),
                  _mm_shuffle_ps(ab, ab, _MM_SHUFFLE(0, 0, 2, 3)));
  }
  for (; k < n / 2; ++k) ZarvoFftDctTwiddleOne(out, v, n, k, tw);
}
