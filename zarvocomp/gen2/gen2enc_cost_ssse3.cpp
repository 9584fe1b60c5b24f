// SSSE3 Hadamard kernels of the generation-2 encoder: absolute values in one instruction, and the
// first horizontal butterflies of a row done by byte multiply-adds.
#include <tmmintrin.h>

#include <cstring>

#include "zarvocomp/gen2/gen2enc.h"
#include "zarvocomp/gen2/gen2enc_cost_simd.h"

namespace {

__m128i AbsSsse3(__m128i v)
{
  return _mm_abs_epi16(v);
}

// Eight bytes in both halves of a register.
inline __attribute__((always_inline)) __m128i Twice(const uint8_t *p)
{
  double d;
  memcpy(&d, p, sizeof(d));
  return _mm_castpd_si128(_mm_set1_pd(d));
}

// A row of eight samples (of a - b when Diff) after the horizontal butterflies of span 1: the
// pair sums in lanes 0-3, the pair differences in lanes 4-7.
template <bool Diff>
inline __attribute__((always_inline)) __m128i PairRow(const uint8_t *a, const uint8_t *b)
{
  const __m128i pm = _mm_setr_epi8(1, 1, 1, 1, 1, 1, 1, 1, 1, -1, 1, -1, 1, -1, 1, -1);
  const __m128i v = _mm_maddubs_epi16(Twice(a), pm);
  return Diff ? _mm_sub_epi16(v, _mm_maddubs_epi16(Twice(b), pm)) : v;
}

// The 8x8 Hadamard cost from pair rows: the vertical butterflies, a transpose that leaves the
// sums of pairs in rows 0-3 and their differences in rows 4-7, then each group's butterflies of
// span 2 and, folded, of span 4. The same coefficients as the plain transform, in another order.
// Without Diff, a's activity: less the DC term, the sum of the pair sums the vertical butterflies
// leave in lanes 0-3 of row 0.
template <bool Diff>
inline __attribute__((always_inline)) __m128i PairHadamard(const uint8_t *a, int32_t pa,
                                                           const uint8_t *b, int32_t pb)
{
  __m128i r[8];
#pragma GCC unroll 8
  for (int i = 0; i < 8; i++) r[i] = PairRow<Diff>(a + i * pa, Diff ? b + i * pb : nullptr);
  Butterflies(r, true);
  const __m128i dc = Diff ? _mm_setzero_si128() : _mm_madd_epi16(r[0], _mm_setr_epi16(1, 1, 1, 1, 0, 0, 0, 0));
  Transpose8x16(r);
  Butterfly(r[0], r[1]);
  Butterfly(r[2], r[3]);
  Butterfly(r[4], r[5]);
  Butterfly(r[6], r[7]);
  const __m128i cost = FoldPairs<AbsSsse3>(r[0], r[2], r[1], r[3], r[4], r[6], r[5], r[7]);
  return Diff ? cost : _mm_sub_epi32(cost, dc);
}

}  // namespace

uint32_t ZarvoCompGen2HadamardSsse3(const uint8_t *a, int32_t pitchA, const uint8_t *b,
                                    int32_t pitchB)
{
  return SumLanes(PairHadamard<true>(a, pitchA, b, pitchB));
}

namespace {

uint32_t Hadamard16Ssse3(const uint8_t *a, int32_t pitchA, const uint8_t *b, int32_t pitchB)
{
  return Hadamard16Vec<PairHadamard<true>>(a, pitchA, b, pitchB);
}

void Activity16Ssse3(int32_t out[4], const uint8_t *src, int32_t pitch)
{
  Activity16Vec<PairHadamard<false>>(out, src, pitch);
}

}  // namespace

void ZarvoCompGen2CostInitSsse3(ZarvoCompGen2CostDsp *dsp)
{
  dsp->hadamard = ZarvoCompGen2HadamardSsse3;
  dsp->hadamard16 = Hadamard16Ssse3;
  dsp->activity16 = Activity16Ssse3;
}

const ZarvoCompLumaCostFn ZarvoCompGen2HalfPelSsse3[3] = {
    QuarterCost<HadamardArea<PairHadamard<true>>, 1, 1>, QuarterCost<HadamardArea<PairHadamard<true>>, 2, 2>,
    QuarterCost<HadamardArea<PairHadamard<true>>, 2, 1>};
