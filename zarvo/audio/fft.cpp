// Real FFT and DCT of power-of-two sizes 2..4096 in single precision: a radix-2 complex FFT of
// half the size, the real split around it, and the DCT's permutation and twiddles.
#include "zarvo/audio/audio.h"
#include "zarvo/audio/fft_tables.h"
#include "zarvo/features.h"

#include <cmath>

#include <emmintrin.h>

// Transforms n real samples to a spectrum and back, and builds a DCT pair on top. The reals are
// treated as n / 2 complex values: firstStage gathers them in bit-reversed order, the passes
// combine them in place, and realSplit separates the real signal's bins. The inverse unsplits
// first, then runs the same stages with conjugated twiddles. Bins 0 and n / 2 are both real and
// share the first pair. The transforms take their kernels from one ops table, forced or chosen by
// CPU features, over twiddle tables built on first use.
void ZarvoFftPassesForwardSse3(float *data, uint32_t m);
void ZarvoFftPassesInverseSse3(float *data, uint32_t m);
void ZarvoFftRealSplitSse3(float *data, uint32_t n);
void ZarvoFftRealUnsplitSse3(float *data, uint32_t n);
void ZarvoFftDctTwiddleSse3(float *out, const float *spectrum, uint32_t n);

namespace {

ZarvoFftTables MakeTables()
{
  ZarvoFftTables t;
  const double pi = 3.14159265358979323846;
  t.pass[0] = t.pass[1] = 0.0f;
  t.small[0] = t.small[1] = 0.0f;
  // The block for half-size h starts at pair h, so blocks sit end to end: h = 4 fills pairs 4 to
  // 7, and pair 5 of pass holds the cosine and sine of pi / 4.
  for (uint32_t h = 1; h <= 1024; h *= 2)
    for (uint32_t j = 0; j < h; ++j) {
      t.pass[2 * (h + j)] = float(std::cos(pi * j / h));
      t.pass[2 * (h + j) + 1] = float(std::sin(pi * j / h));
      t.small[2 * (h + j)] = float(std::cos(pi * j / (2.0 * h)));
      t.small[2 * (h + j) + 1] = float(-std::sin(pi * j / (2.0 * h)));
    }
  for (uint32_t i = 0; i < 2 * 1024; ++i) t.large[i] = 0.0f;
  // These sizes serve only the DCT twiddles, which stop below k = n / 2, so m / 2 pairs suffice:
  // 2048 takes pairs 1024 to 2047 and 4096 takes 2048 to 4095.
  for (uint32_t m = 2048; m <= 4096; m *= 2)
    for (uint32_t k = 0; k < m / 2; ++k) {
      t.large[2 * (m / 2 + k)] = float(std::cos(pi * k / (2.0 * m)));
      t.large[2 * (m / 2 + k) + 1] = float(-std::sin(pi * k / (2.0 * m)));
    }
  for (uint32_t j = 0; j < 2048; ++j) {
    uint32_t r = 0;
    for (uint32_t b = 0; b < 11; ++b) r |= ((j >> b) & 1) << (10 - b);
    t.bitReverse[j] = uint16_t(r);
  }
  return t;
}

// Rotates two complex values at once; flipping the sign of the even lanes turns the final addition
// into a subtraction for the real parts. For b = (1, 2) and w = (0, 1) it adds (0, 1) and (-2, 0),
// giving (-2, 1).
struct MulSse {
  __m128 operator()(__m128 b, __m128 w) const
  {
    const __m128 sign = _mm_castsi128_ps(_mm_set_epi32(0, int(0x80000000u), 0, int(0x80000000u)));
    const __m128 re = _mm_shuffle_ps(b, b, _MM_SHUFFLE(2, 2, 0, 0));
    const __m128 im = _mm_shuffle_ps(b, b, _MM_SHUFFLE(3, 3, 1, 1));
    const __m128 swapped = _mm_shuffle_ps(w, w, _MM_SHUFFLE(2, 3, 0, 1));
    return _mm_add_ps(_mm_mul_ps(re, w), _mm_xor_ps(_mm_mul_ps(im, swapped), sign));
  }
};

void PassesForwardSse(float *data, uint32_t m)
{
  // The passes start at half-size 2, so firstStage must already have done the two-point
  // butterflies on data.
  ZarvoFftPasses<false>(data, m, MulSse());
}

void PassesInverseSse(float *data, uint32_t m)
{
  ZarvoFftPasses<true>(data, m, MulSse());
}

// Bit-reversed gather of m complex values with the two-point butterflies of the first stage.
void FirstStage(float *out, const float *in, uint32_t m)
{
  if (m == 1) {
    out[0] = in[0];
    out[1] = in[1];
    return;
  }
  const uint16_t *rev = ZarvoFftGetTables().bitReverse;
  // The table reverses 11 bits; dropping the low ones leaves the reversal for m. With m = 8 the
  // shift is 8, so i = 1 gives 1024 >> 8 = 4 and the first butterfly pairs inputs 0 and 4.
  // Scattered reads mean out and in must not overlap.
  const uint32_t shift = 11 - ZarvoFftLog2(m);
  for (uint32_t i = 0; i < m; i += 2) {
    const float *a = in + 2 * (rev[i] >> shift);
    const float *b = in + 2 * (rev[i + 1] >> shift);
    out[2 * i] = a[0] + b[0];
    out[2 * i + 1] = a[1] + b[1];
    out[2 * i + 2] = a[0] - b[0];
    out[2 * i + 3] = a[1] - b[1];
  }
}

void RealSplit(float *d, uint32_t n)
{
  const float a = d[0], b = d[1];
  // Pair 0 holds the sums of the even and the odd samples. Input 1, 2, 3, 4 arrives here as (4,
  // 6), giving 10 for bin 0 and -2 for bin n / 2.
  d[0] = a + b;
  d[1] = a - b;
  if (n < 8) return;
  const float *tw = ZarvoFftQuarter(n / 4);
  // Bins k and n / 2 - k are rewritten together because each needs both old values. Bin n / 4 is
  // its own partner and the split would leave it unchanged, so the loop stops before it.
  for (uint32_t k = 1; k < n / 4; ++k)
    ZarvoFftSplitOne(d + 2 * k, d + 2 * (n / 2 - k), tw[2 * k], tw[2 * k + 1]);
}

// Undoes RealSplit exactly, but the inverse passes do not normalise, so a forward and inverse real
// FFT return n / 2 times the input.
void RealUnsplit(float *d, uint32_t n)
{
  const float a = d[0], b = d[1];
  d[0] = (a + b) * 0.5f;
  d[1] = (a - b) * 0.5f;
  if (n < 8) return;
  const float *tw = ZarvoFftQuarter(n / 4);
  for (uint32_t k = 1; k < n / 4; ++k)
    ZarvoFftUnsplitOne(d + 2 * k, d + 2 * (n / 2 - k), tw[2 * k], tw[2 * k + 1]);
}

void DctPermute(float *out, const float *in, uint32_t n)
{
  // Even samples go up from the front and odd ones down from the back: n = 8 gives 0 2 4 6 7 5 3
  // 1. IdctOutput reverses this.
  for (uint32_t k = 0; k < n / 2; ++k) {
    out[k] = in[2 * k];
    out[n - 1 - k] = in[2 * k + 1];
  }
}

// Eight samples per step: scale, clamp in float (so that huge values saturate rather than
// wrap through the integer conversion), round to nearest even, pack.
inline __m128i ToPcm8(__m128 a, __m128 b, __m128 scale)
{
  const __m128 lo = _mm_set1_ps(-32768.0f), hi = _mm_set1_ps(32767.0f);
  a = _mm_min_ps(_mm_max_ps(_mm_mul_ps(a, scale), lo), hi);
  b = _mm_min_ps(_mm_max_ps(_mm_mul_ps(b, scale), lo), hi);
  return _mm_packs_epi32(_mm_cvtps_epi32(a), _mm_cvtps_epi32(b));
}

inline int16_t ToPcm1(float v, float scale)
{
  float x = v * scale;
  x = x < -32768.0f ? -32768.0f : x > 32767.0f ? 32767.0f : x;
  // Rounds by the same SSE mode as ToPcm8, where a plain cast would truncate, so tail samples
  // match vector ones.
  return int16_t(_mm_cvtss_si32(_mm_set_ss(x)));
}

inline __m128 Reverse(__m128 v)
{
  return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 1, 2, 3));
}

void IdctOutput(int16_t *out, const float *v, float scale, uint32_t n)
{
  const uint32_t half = n / 2;
  uint32_t k = 0;
  const __m128 sc = _mm_set1_ps(scale);
  for (; k + 4 <= half; k += 4) {
    const __m128 a = _mm_loadu_ps(v + k);
    const __m128 b = Reverse(_mm_loadu_ps(v + n - 4 - k));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 2 * k),
                     ToPcm8(_mm_unpacklo_ps(a, b), _mm_unpackhi_ps(a, b), sc));
  }
  for (; k < half; ++k) {
    out[2 * k] = ToPcm1(v[k], scale);
    out[2 * k + 1] = ToPcm1(v[n - 1 - k], scale);
  }
}

void IdctOutputInterleave(int16_t *out, const int16_t *other, const float *v, float scale,
                          uint32_t n)
{
  // Each group reads its four samples of `other` before writing: other may be out + n.
  const uint32_t half = n / 2;
  uint32_t k = 0;
  const __m128 sc = _mm_set1_ps(scale);
  // A step reads other[2k..2k+7] and writes out[4k..4k+15]. With other = out + n the next unread
  // sample is at n + 2k + 8, which is never below the write end 4k + 16 while k + 4 <= n / 2, so
  // no sample is lost.
  for (; k + 4 <= half; k += 4) {
    const __m128 a = _mm_loadu_ps(v + k);
    const __m128 b = Reverse(_mm_loadu_ps(v + n - 4 - k));
    const __m128i pcm = ToPcm8(_mm_unpacklo_ps(a, b), _mm_unpackhi_ps(a, b), sc);
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i *>(other + 2 * k));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 4 * k), _mm_unpacklo_epi16(first, pcm));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 4 * k + 8),
                     _mm_unpackhi_epi16(first, pcm));
  }
  for (; k < half; ++k) {
    const int16_t o0 = other[2 * k], o1 = other[2 * k + 1];
    out[4 * k] = o0;
    out[4 * k + 1] = ToPcm1(v[k], scale);
    out[4 * k + 2] = o1;
    out[4 * k + 3] = ToPcm1(v[n - 1 - k], scale);
  }
}

void DctTwiddle(float *out, const float *V, uint32_t n)
{
  out[0] = V[0];
  out[n / 2] = V[1] * 0.70710677f;
  const float *tw = ZarvoFftQuarter(n);
  for (uint32_t k = 1; k < n / 2; ++k) ZarvoFftDctTwiddleOne(out, V, n, k, tw);
}

void IdctTwiddle(float *W, const float *coef, uint32_t n)
{
  // The loop below rotates back by the angle DctTwiddle applied, but coef[0] enters with weight
  // two. Output of DctTwiddle therefore needs its first coefficient halved to come back as n / 2
  // times the samples.
  W[0] = 2.0f * coef[0];
  W[1] = 1.4142135f * coef[n / 2];
  const float *tw = ZarvoFftQuarter(n);
  for (uint32_t k = 1; k < n / 2; ++k) {
    const float c = tw[2 * k], s = -tw[2 * k + 1];
    W[2 * k] = c * coef[k] + s * coef[n - k];
    W[2 * k + 1] = c * coef[n - k] - s * coef[k];
  }
}

const ZarvoFftOps *volatile g_active;
const ZarvoFftOps *volatile g_forced;

}  // namespace

// Entries are positional, and the inverse passes come before the forward ones; both have the same
// signature, so swapping them would still compile.
const ZarvoFftOps g_zarvoFftOpsSse = {RealSplit,  RealUnsplit,    PassesInverseSse,
                                      PassesForwardSse, FirstStage, DctPermute,
                                      IdctOutput, IdctOutputInterleave, DctTwiddle,
                                      IdctTwiddle};
const ZarvoFftOps g_zarvoFftOpsSse3 = {ZarvoFftRealSplitSse3,     ZarvoFftRealUnsplitSse3,
                                       ZarvoFftPassesInverseSse3, ZarvoFftPassesForwardSse3,
                                       FirstStage,                DctPermute,
                                       IdctOutput,                IdctOutputInterleave,
                                       ZarvoFftDctTwiddleSse3,    IdctTwiddle};

const ZarvoFftTables &ZarvoFftGetTables()
{
  static const ZarvoFftTables tables = MakeTables();
  return tables;
}

const float *ZarvoFftQuarter(uint32_t m)
{
  const ZarvoFftTables &t = ZarvoFftGetTables();
  return m <= 1024 ? t.small + 2 * m : t.large + m;
}

void ZarvoAudioSelectFftOps()
{
  if (g_active) return;
  ZarvoFftGetTables();
  const uint32_t features = ZarvoDetectCpuFeatures(0, 0);
  g_active = (features & ZCPU_SSE3) ? &g_zarvoFftOpsSse3 : &g_zarvoFftOpsSse;
}

const ZarvoFftOps *ZarvoAudioFftOps()
{
  if (g_forced) return g_forced;
  if (!g_active) ZarvoAudioSelectFftOps();
  return g_active;
}

// Overrides the automatic choice until called with null, which restores it. The CPU must support
// the kernels passed in.
void ZarvoAudioForceFftOps(const ZarvoFftOps *ops)
{
  ZarvoFftGetTables();
  g_forced = ops;
}

void ZarvoAudioRealFft(float *out, const float *in, uint32_t n)
{
  const ZarvoFftOps *ops = ZarvoAudioFftOps();
  ops->firstStage(out, in, n / 2);
  ops->passesForward(out, n / 2);
  ops->realSplit(out, n);
}

void ZarvoAudioRealIfft(float *out, float *in, uint32_t n)
{
  const ZarvoFftOps *ops = ZarvoAudioFftOps();
  ops->realUnsplit(in, n);
  ops->firstStage(out, in, n / 2);
  ops->passesInverse(out, n / 2);
}

// Uses in as the second buffer: it ends up holding the spectrum, so the samples are lost.
void ZarvoAudioDctForward(float *out, float *in, uint32_t n)
{
  const ZarvoFftOps *ops = ZarvoAudioFftOps();
  ops->dctPermute(out, in, n);
  ZarvoAudioRealFft(in, out, n);
  ops->dctTwiddle(out, in, n);
}

// Overwrites coef with the time-domain values once idctTwiddle has moved the spectrum into
// scratch, which needs room for n floats.
void ZarvoAudioDctInverse(int16_t *out16, float scale, float *scratch, float *coef, uint32_t n)
{
  const ZarvoFftOps *ops = ZarvoAudioFftOps();
  ops->idctTwiddle(scratch, coef, n);
  ZarvoAudioRealIfft(coef, scratch, n);
  ops->idctOutput(out16, coef, scale, n);
}

void ZarvoAudioDctInverseInterleave(int16_t *out16, const int16_t *other16, float scale,
                                    float *scratch, float *coef, uint32_t n)
{
  const ZarvoFftOps *ops = ZarvoAudioFftOps();
  ops->idctTwiddle(scratch, coef, n);
  ZarvoAudioRealIfft(coef, scratch, n);
  ops->idctOutputInterleave(out16, other16, coef, scale, n);
}

void ZarvoAudioToPcm(int16_t *out, const float *in, float scale, uint32_t n)
{
  uint32_t k = 0;
  const __m128 sc = _mm_set1_ps(scale);
  for (; k + 8 <= n; k += 8)
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + k),
                     ToPcm8(_mm_loadu_ps(in + k), _mm_loadu_ps(in + k + 4), sc));
  for (; k < n; ++k) out[k] = ToPcm1(in[k], scale);
}
