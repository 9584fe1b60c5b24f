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

// After the vertical butterflies: the transpose that leaves the sums of pairs in rows 0-3 and
// their differences in rows 4-7, then each group's butterflies of span 2.
inline __attribute__((always_inline)) void RowStages(__m128i *r)
{
  Transpose8x16(r);
  Butterfly(r[0], r[1]);
  Butterfly(r[2], r[3]);
  Butterfly(r[4], r[5]);
  Butterfly(r[6], r[7]);
}

// The last butterflies (span 4), folded into the cost.
inline __attribute__((always_inline)) __m128i FoldPairRows(const __m128i *r)
{
  return FoldPairs<AbsSsse3>(r[0], r[2], r[1], r[3], r[4], r[6], r[5], r[7]);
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
  RowStages(r);
  const __m128i cost = FoldPairRows(r);
  return Diff ? cost : _mm_sub_epi32(cost, dc);
}

// An 8x8 area's coefficients before the fold (pair rows of a alone, all butterflies but the
// folded one). Samples of 0-255 keep every stage within 16 bits (at most 8160 in size), and so do
// the coefficients of a difference of two areas: those are the difference of the two areas'.
inline __attribute__((always_inline)) void PairCoefficients(__m128i *r, const uint8_t *a, int32_t pa)
{
#pragma GCC unroll 8
  for (int i = 0; i < 8; i++) r[i] = PairRow<false>(a + i * pa, nullptr);
  Butterflies(r, true);
  RowStages(r);
}

// The cost of the source's area k (as PairHadamard<true> finds it) against the prediction at b:
// the coefficients of the prediction less the source's, the cost's absolute values the same.
inline __attribute__((always_inline)) __m128i TransformedArea(const ZarvoCompGen2SourceTransform *t, int k,
                                                              const uint8_t *b, int32_t pb)
{
  __m128i r[8];
  PairCoefficients(r, b, pb);
  const __m128i *source = reinterpret_cast<const __m128i *>(t->coef[k]);
#pragma GCC unroll 8
  for (int i = 0; i < 8; i++) r[i] = _mm_sub_epi16(r[i], _mm_load_si128(source + i));
  return FoldPairRows(r);
}

void SourceTransformSsse3(ZarvoCompGen2SourceTransform *t, const uint8_t *src, int32_t pitch, int quarters)
{
  const int wide = quarters == 1 ? 1 : 2;
  for (int k = 0; k < 4 * quarters; k++) {
    const int q = k >> 2, h = (k >> 1) & 1, side = k & 1;
    __m128i r[8];
    PairCoefficients(r, src + ((q / wide) * 16 + h * 8) * pitch + (q % wide) * 16 + side * 8, pitch);
    __m128i *out = reinterpret_cast<__m128i *>(t->coef[k]);
#pragma GCC unroll 8
    for (int i = 0; i < 8; i++) _mm_store_si128(out + i, r[i]);
  }
}

// A half of a quarter (areas k and k + 1): its two areas one after the other (interleaved, they
// spill).
inline __m128i TransformedHalf(const ZarvoCompGen2SourceTransform *t, int k, const uint8_t *b, int32_t pb)
{
  __m128i acc = _mm_setzero_si128();
#pragma GCC unroll 1
  for (int side = 0; side < 2; side++) acc = _mm_add_epi32(acc, TransformedArea(t, k + side, b + 8 * side, pb));
  return acc;
}

// QuarterCost<HadamardArea<PairHadamard<true>>> of the transformed source: the same partial sums
// in the same order, the bound tested at the same places.
template <int Wide, int High>
float TransformedCost(const ZarvoCompGen2SourceTransform *t, const uint8_t *const halfPel[3], const uint8_t *ref,
                      int32_t x, int32_t y, int32_t pitch, const ZarvoCompGen2Bound *bound)
{
  const uint8_t *p = ZarvoCompGen2SelectHalfPelPlane(halfPel, ref, x, y, pitch);
  float sum = 0;
#pragma GCC unroll 1
  for (int q = 0; q < Wide * High; q++) {
    const uint8_t *at = p + (q / Wide) * 16 * pitch + (q % Wide) * 16;
    const __m128i upperHalf = TransformedHalf(t, 4 * q, at, pitch);
    const float upper = sum + float(SumLanes(upperHalf)) * 0.125f;
    if (ZarvoCompGen2Beyond(bound, upper)) return upper;
    const __m128i lowerHalf = TransformedHalf(t, 4 * q + 2, at + 8 * pitch, pitch);
    sum += float(SumLanes(_mm_add_epi32(upperHalf, lowerHalf))) * 0.125f;
    if (q + 1 < Wide * High && ZarvoCompGen2Beyond(bound, sum)) return sum;
  }
  return sum;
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
const ZarvoCompSourceTransformFn ZarvoCompGen2SourceTransformSsse3 = SourceTransformSsse3;
const ZarvoCompTransformedCostFn ZarvoCompGen2HalfPelTransformedSsse3[3] = {TransformedCost<1, 1>, TransformedCost<2, 2>,
                                                                           TransformedCost<2, 1>};
