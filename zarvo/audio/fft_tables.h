// Constant tables of the transform library and the combining pass shared by both kernel forms.
#pragma once

#include <cstdint>

#include <emmintrin.h>

struct ZarvoFftTables {
  // Pass twiddles: for half-size h = 1..1024, the h pairs (cos(pi j / h), sin(pi j / h)) start
  // at pair index h.
  float pass[2 * 2048];
  // Quarter-wave twiddles: for size m = 1..1024 the m pairs (cos(pi k / (2m)), -sin(pi k / (2m)))
  // start at pair m of `small`; for 2048 and 4096 the first m/2 pairs start at pair m/2 of `large`.
  float small[2 * 2048];
  float large[2 * 4096];
  uint16_t bitReverse[2048];  // 11-bit reversal
};

const ZarvoFftTables &ZarvoFftGetTables();
// The (cos, -sin) pairs of quarter-wave size m.
const float *ZarvoFftQuarter(uint32_t m);

inline uint32_t ZarvoFftLog2(uint32_t m)
{
  uint32_t l = 0;
  while ((1u << l) < m) ++l;
  return l;
}

// One step k of the real split (forward) and unsplit (inverse) on pair k and pair m - k, with
// (c, s) the quarter-wave twiddle k of size n/4; and one step k of the DCT output twiddle.
inline void ZarvoFftSplitOne(float *q, float *p, float c, float s)
{
  const float e = (p[0] - q[0]) * 0.5f, f = (q[1] + p[1]) * 0.5f;
  const float g = c * e - s * f, h = s * e + c * f;
  const float qre = q[0], qim = q[1];
  q[0] = qre + e + h;
  q[1] = g + (qim - f);
  p[0] = qre + e - h;
  p[1] = g - (qim - f);
}

inline void ZarvoFftUnsplitOne(float *q, float *p, float c, float s)
{
  const float e = (q[0] - p[0]) * 0.5f, f = (q[1] + p[1]) * 0.5f;
  const float g = c * e - s * f, h = s * e + c * f;
  const float qre = q[0], qim = q[1];
  q[0] = qre - e - h;
  q[1] = g + (qim - f);
  p[0] = qre - e + h;
  p[1] = g - (qim - f);
}

inline void ZarvoFftDctTwiddleOne(float *out, const float *v, uint32_t n, uint32_t k,
                                  const float *tw)
{
  const float c = tw[2 * k], s = -tw[2 * k + 1];
  out[k] = c * v[2 * k] - s * v[2 * k + 1];
  out[n - k] = c * v[2 * k + 1] + s * v[2 * k];
}

// One combining pass of half-size h over all groups of a complex transform of m points. Mul
// rotates b by the twiddle w (both as re, im, re, im): (bre c - bim s, bre s + bim c).
template <bool Inverse, typename Mul>
inline void ZarvoFftPass(float *x, uint32_t m, uint32_t h, const float *tw, Mul mul)
{
  const __m128 conj = _mm_castsi128_ps(_mm_set_epi32(int(0x80000000u), 0, int(0x80000000u), 0));
  for (uint32_t base = 0; base < 2 * m; base += 4 * h) {
    float *a = x + base;
    float *b = a + 2 * h;
    for (uint32_t j = 0; j < 2 * h; j += 4) {
      __m128 w = _mm_loadu_ps(tw + j);
      if (Inverse) w = _mm_xor_ps(w, conj);
      const __m128 va = _mm_loadu_ps(a + j);
      const __m128 t = mul(_mm_loadu_ps(b + j), w);
      _mm_storeu_ps(a + j, _mm_add_ps(va, t));
      _mm_storeu_ps(b + j, _mm_sub_ps(va, t));
    }
  }
}

template <bool Inverse, typename Mul>
inline void ZarvoFftPasses(float *x, uint32_t m, Mul mul)
{
  const ZarvoFftTables &t = ZarvoFftGetTables();
  for (uint32_t h = 2; h < m; h *= 2) ZarvoFftPass<Inverse>(x, m, h, t.pass + 2 * h, mul);
}
