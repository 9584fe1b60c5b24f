// SSE2 kernels of the generation-2 encoder: 16x16 and 8x8 SADs, 8x8 and 16x16 Hadamard costs, activities,
// the masked SAD with its tolerance of single-step differences, and the group quantiser.
#include <emmintrin.h>

#include <array>
#include <utility>

#include "zarvocomp/gen2/gen2enc.h"
#include "zarvocomp/gen2/gen2enc_cost_simd.h"
#include "zarvo/gen2/gen2_mc_simd.h"

namespace {

__m128i AbsSse2(__m128i v)
{
  return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v));
}

inline uint32_t HorizontalSad(__m128i v)
{
  return uint32_t(_mm_cvtsi128_si32(v) + _mm_cvtsi128_si32(_mm_srli_si128(v, 8)));
}

uint32_t Sad16Sse2(const uint8_t *a, int32_t pa, const uint8_t *b, int32_t pb)
{
  // Eight rows a step: the loop's own counting was a third of the work, and all sixteen rows at
  // once take registers that the Windows calling convention makes the call save and restore.
  __m128i acc = _mm_setzero_si128();
#pragma GCC unroll 8
  for (int r = 0; r < 16; r++)
    acc = _mm_add_epi64(acc, _mm_sad_epu8(ZarvoLoad16(a + r * pa), ZarvoLoad16(b + r * pb)));
  return HorizontalSad(acc);
}

// The whole-pel search's area: the SAD of a quarter, eight rows to a half.
struct SadArea {
  static constexpr float kScale = 1.0f;
  static __m128i Half(const uint8_t *a, const uint8_t *b, int32_t pitch)
  {
    __m128i acc = _mm_setzero_si128();
#pragma GCC unroll 8
    for (int r = 0; r < 8; r++) acc = _mm_add_epi64(acc, _mm_sad_epu8(ZarvoLoad16(a + r * pitch), ZarvoLoad16(b + r * pitch)));
    return acc;
  }
  static __m128i Add(__m128i x, __m128i y) { return _mm_add_epi64(x, y); }
  static uint32_t Total(__m128i v) { return HorizontalSad(v); }
};

// QuarterCost<SadArea> against the packed source rows (aligned, 32 bytes apart): the same sums
// in the same order, the bound tested at the same places.
template <int Wide, int High>
float PackedSadCost(const ZarvoCompGen2SourceTransform *t, const uint8_t *const halfPel[3], const uint8_t *ref,
                    int32_t x, int32_t y, int32_t pitch, const ZarvoCompGen2Bound *bound)
{
  const uint8_t *p = ZarvoCompGen2SelectHalfPelPlane(halfPel, ref, x, y, pitch);
  const auto half = [pitch](const uint8_t *s, const uint8_t *b) {
    __m128i acc = _mm_setzero_si128();
#pragma GCC unroll 8
    for (int r = 0; r < 8; r++)
      acc = _mm_add_epi64(acc, _mm_sad_epu8(ZarvoLoad16(b + r * pitch), _mm_load_si128(reinterpret_cast<const __m128i *>(s + 32 * r))));
    return acc;
  };
  float sum = 0;
#pragma GCC unroll 1
  for (int q = 0; q < Wide * High; q++) {
    const uint8_t *at = p + (q / Wide) * 16 * pitch + (q % Wide) * 16;
    const uint8_t *s = t->rows[(q / Wide) * 16] + (q % Wide) * 16;
    const __m128i upperHalf = half(s, at);
    const float upper = sum + float(HorizontalSad(upperHalf));
    if (ZarvoCompGen2Beyond(bound, upper)) return upper;
    const __m128i lowerHalf = half(s + 8 * 32, at + 8 * pitch);
    sum += float(HorizontalSad(_mm_add_epi64(upperHalf, lowerHalf)));
    if (q + 1 < Wide * High && ZarvoCompGen2Beyond(bound, sum)) return sum;
  }
  return sum;
}

// One row (masked unless Full): the absolute differences and where the two sides are equal (0xFF).
template <bool Full>
inline __attribute__((always_inline)) void MaskedRow(__m128i *diff, __m128i *same, const uint8_t *cand,
                                                     const uint8_t *src, __m128i m)
{
  const __m128i c = Full ? ZarvoLoad16(cand) : _mm_and_si128(ZarvoLoad16(cand), m);
  const __m128i s = Full ? ZarvoLoad16(src) : _mm_and_si128(ZarvoLoad16(src), m);
  *diff = _mm_or_si128(_mm_subs_epu8(c, s), _mm_subs_epu8(s, c));
  *same = _mm_cmpeq_epi8(c, s);
}

// Full: both masks keep every sample, so the rows need no masking.
template <bool Full>
__attribute__((noinline)) uint32_t MaskedSadOf(uint32_t *maxOut, const uint8_t *cand, int32_t cp, const uint8_t *src,
                                               int32_t sp, const uint8_t *maskTop, const uint8_t *maskBottom)
{
  const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi8(1), minusOne = _mm_set1_epi8(-1);
  const __m128i mTop = Full ? zero : ZarvoLoad16(maskTop), mBottom = Full ? zero : ZarvoLoad16(maskBottom);
  // Rows one step ahead of their use, unrolled so that the three of a step stay in registers;
  // the rows outside the area count as no match.
  __m128i diff, same, up = zero;
  MaskedRow<Full>(&diff, &same, cand, src, mTop);
  __m128i acc = zero, mx = zero;
#pragma GCC unroll 16
  for (int r = 0; r < 16; r++) {
    __m128i nextDiff = zero, down = zero;
    if (r < 15) MaskedRow<Full>(&nextDiff, &down, cand + (r + 1) * cp, src + (r + 1) * sp, r + 1 < 8 ? mTop : mBottom);
    // Minus the count of matching neighbours as bytes (each 0xFF mask is -1): two or more match
    // where it is below -1.
    const __m128i count = _mm_add_epi8(_mm_add_epi8(_mm_slli_si128(same, 1), _mm_srli_si128(same, 1)),
                                       _mm_add_epi8(up, down));
    const __m128i forgiven = _mm_and_si128(_mm_cmpeq_epi8(diff, one), _mm_cmpgt_epi8(minusOne, count));
    const __m128i d = _mm_andnot_si128(forgiven, diff);
    acc = _mm_add_epi64(acc, _mm_sad_epu8(d, zero));
    mx = _mm_max_epu8(mx, d);
    up = same;
    same = down;
    diff = nextDiff;
  }
  mx = _mm_max_epu8(mx, _mm_srli_si128(mx, 8));
  mx = _mm_max_epu8(mx, _mm_srli_si128(mx, 4));
  mx = _mm_max_epu8(mx, _mm_srli_si128(mx, 2));
  mx = _mm_max_epu8(mx, _mm_srli_si128(mx, 1));
  *maxOut = uint32_t(_mm_cvtsi128_si32(mx) & 0xFF);
  return HorizontalSad(acc);
}

uint32_t MaskedSadSse2(uint32_t *maxOut, const uint8_t *cand, int32_t cp, const uint8_t *src,
                       int32_t sp, const uint8_t *maskTop, const uint8_t *maskBottom)
{
  if (maskTop == ZarvoCompGen2Masks[ZG2M_ALL] && maskBottom == ZarvoCompGen2Masks[ZG2M_ALL])
    return MaskedSadOf<true>(maxOut, cand, cp, src, sp, maskTop, maskBottom);
  return MaskedSadOf<false>(maxOut, cand, cp, src, sp, maskTop, maskBottom);
}

// The four blocks of a scan position are one vector; each lane follows the plain quantiser's
// double-precision steps, so the levels are the same. The clamps take the operand order that
// keeps a NaN as the plain comparisons do.
// Rounds scaled x inv of two lanes, clamped to +-1025, half away from zero into the low two
// 32-bit lanes, each lane as the plain quantiser's double-precision steps.
struct RoundLanes {
  __m128d vInv = _mm_set1_pd(0), lo = _mm_set1_pd(-1025.0), hi = _mm_set1_pd(1025.0);
  __m128d half = _mm_set1_pd(0.5), sign = _mm_set1_pd(-0.0);
  explicit RoundLanes(double inv) : vInv(_mm_set1_pd(inv)) {}
  __m128i operator()(__m128d s) const
  {
    __m128d v = _mm_mul_pd(s, vInv);
    v = _mm_min_pd(hi, _mm_max_pd(lo, v));
    // v + 0.5 with v's sign is -(|v| + 0.5) for negative v, bit for bit (rounding to nearest is
    // symmetric), and truncation is too: the plain |v| + 0.5, truncated, then negated.
    return _mm_cvttpd_epi32(_mm_add_pd(v, _mm_or_pd(_mm_and_pd(sign, v), half)));
  }
};

void QuantiseGroupSse2(int32_t levels[4][64], double scaled[4][64], uint64_t nonZero[4],
                       const ZarvoCompGen2Group *g, const float *w, double inv)
{
  const RoundLanes Round(inv);
  for (int k = 0; k < 4; k++) {
    levels[k][0] = 0;
    scaled[k][0] = 0;
  }
  for (int p = 1; p < 64; p++) {
    const int r = ZarvoCompGen2Zigzag[p];
    const __m128 c = _mm_load_ps(g->c[r]);
    const __m128d wr = _mm_set1_pd(double(w[r]));
    const __m128d s01 = _mm_mul_pd(_mm_cvtps_pd(c), wr);
    const __m128d s23 = _mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(c, c)), wr);
    const __m128i level = _mm_unpacklo_epi64(Round(s01), Round(s23));
    alignas(16) int32_t l[4];
    _mm_store_si128(reinterpret_cast<__m128i *>(l), level);
    _mm_storel_pd(&scaled[0][p], s01);
    _mm_storeh_pd(&scaled[1][p], s01);
    _mm_storel_pd(&scaled[2][p], s23);
    _mm_storeh_pd(&scaled[3][p], s23);
    for (int k = 0; k < 4; k++) levels[k][p] = l[k];
  }
  // The masks four positions at a time, once the levels are in place.
  for (int k = 0; k < 4; k++) {
    uint64_t mask = 0;
#pragma GCC unroll 16
    for (int p = 0; p < 64; p += 4) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(levels[k] + p));
      const int none = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(v, _mm_setzero_si128())));
      mask |= uint64_t(~none & 15) << p;
    }
    nonZero[k] = mask;
  }
}

// A block's scan positions are consecutive doubles: four positions a step, their levels and
// their four mask bits at once.
void QuantiseScaledSse2(int32_t levels[64], uint64_t *nonZero, const double scaled[64], double inv)
{
  const RoundLanes Round(inv);
  const __m128i zero = _mm_setzero_si128();
  uint64_t mask = 0;
#pragma GCC unroll 16
  for (int p = 0; p < 64; p += 4) {
    const __m128i l = _mm_unpacklo_epi64(Round(_mm_loadu_pd(&scaled[p])), Round(_mm_loadu_pd(&scaled[p + 2])));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(levels + p), l);
    const int none = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(l, zero)));
    mask |= uint64_t(~none & 15) << p;
  }
  levels[0] = 0;
  *nonZero = mask & ~uint64_t(1);
}

uint32_t Sad8Sse2(const uint8_t *a, int32_t pa, const uint8_t *b, int32_t pb)
{
  __m128i acc = _mm_setzero_si128();
#pragma GCC unroll 4
  for (int r = 0; r < 8; r += 2) {
    const __m128i x = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(a + r * pa)),
                                         _mm_loadl_epi64(reinterpret_cast<const __m128i *>(a + (r + 1) * pa)));
    const __m128i y = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(b + r * pb)),
                                         _mm_loadl_epi64(reinterpret_cast<const __m128i *>(b + (r + 1) * pb)));
    acc = _mm_add_epi64(acc, _mm_sad_epu8(x, y));
  }
  return HorizontalSad(acc);
}

uint32_t Hadamard16Sse2(const uint8_t *a, int32_t pitchA, const uint8_t *b, int32_t pitchB)
{
  return Hadamard16Vec<Hadamard8x8<AbsSse2, true>>(a, pitchA, b, pitchB);
}

void Activity16Sse2(int32_t out[4], const uint8_t *src, int32_t pitch)
{
  Activity16Vec<Hadamard8x8<AbsSse2, false>>(out, src, pitch);
}

// Byte row k of a prediction that is a copy or a rounded average of two samples.
template <int FX, int FY>
inline __m128i ByteRow(const uint8_t *ref, int32_t rp, int k)
{
  const __m128i a = ZarvoLoad8(ref + k * rp);
  return FX ? _mm_avg_epu8(a, ZarvoLoad8(ref + k * rp + 1)) : FY ? _mm_avg_epu8(a, ZarvoLoad8(ref + (k + 1) * rp)) : a;
}

// The quarter-pel prediction of the decoder (the bilinear sum of four samples with weights
// (4 - fx, fx) x (4 - fy, fy), rounded once) formed in registers, two rows at a time, and
// compared with the source at once.
template <int FX, int FY>
struct ChromaSadSse2 {
  static uint32_t Run(const uint8_t *src, int32_t sp, const uint8_t *ref, int32_t rp)
  {
    constexpr bool bytes = FX % 2 == 0 && FY % 2 == 0 && FX + FY < 4;
    __m128i acc = _mm_setzero_si128(), h0 = bytes ? acc : ZarvoQuarterRow8<FX>(ref);
#pragma GCC unroll 4
    for (int r = 0; r < 8; r += 2) {
      __m128i pred;
      if (bytes) {
        pred = _mm_unpacklo_epi64(ByteRow<FX, FY>(ref, rp, r), ByteRow<FX, FY>(ref, rp, r + 1));
      } else {
        __m128i v0, v1;
        if (FY) {
          const __m128i h1 = ZarvoQuarterRow8<FX>(ref + (r + 1) * rp);
          const __m128i h2 = ZarvoQuarterRow8<FX>(ref + (r + 2) * rp);
          v0 = ZarvoQuarterMix<FY>(h0, h1);
          v1 = ZarvoQuarterMix<FY>(h1, h2);
          h0 = h2;
        } else {
          v0 = ZarvoQuarterRow8<FX>(ref + r * rp);
          v1 = ZarvoQuarterRow8<FX>(ref + (r + 1) * rp);
        }
        pred = _mm_packus_epi16(ZarvoQuarterRound<FX, FY>(v0), ZarvoQuarterRound<FX, FY>(v1));
      }
      acc = _mm_add_epi64(acc, _mm_sad_epu8(pred, _mm_unpacklo_epi64(ZarvoLoad8(src + r * sp), ZarvoLoad8(src + (r + 1) * sp))));
    }
    return HorizontalSad(acc);
  }
};

// Rows of 16 samples of the decoder's quarter-pel prediction (two chroma pieces side by side: the
// pieces of one area share the fraction), one row a step from the top. Pair: the pieces are the
// 8-wide areas of two planes at the same place, the second plane `delta` bytes from the first.
template <int FX, int FY, bool Pair = false>
struct PredictionRows16 {
  const uint8_t *p;
  int32_t pitch;
  ptrdiff_t delta;
  __m128i lo, hi;  // weighted rows: the previous row's horizontal sums (16-bit halves)
  __m128i avg, odd;  // (2, 2): the previous row's pair averages and where the pairs' sums are odd

  static constexpr bool kBytes = FX % 2 == 0 && FY % 2 == 0 && FX + FY < 4;
  static constexpr bool kMidpoint = FX == 2 && FY == 2;

  // The 16 samples at `at` (the first plane's).
  __m128i Load(const uint8_t *at) const
  {
    return Pair ? _mm_unpacklo_epi64(ZarvoLoad8(at), ZarvoLoad8(at + delta)) : ZarvoLoad16(at);
  }

  // A row's horizontal pass as two halves of 16-bit lanes (weights reduced as the decoder's).
  void Weigh(const uint8_t *row, __m128i *l, __m128i *h) const
  {
    const __m128i z = _mm_setzero_si128(), a = Load(row);
    if (FX == 0) {
      *l = _mm_unpacklo_epi8(a, z);
      *h = _mm_unpackhi_epi8(a, z);
      return;
    }
    const __m128i b = Load(row + 1);
    *l = ZarvoQuarterMix<FX>(_mm_unpacklo_epi8(a, z), _mm_unpacklo_epi8(b, z));
    *h = ZarvoQuarterMix<FX>(_mm_unpackhi_epi8(a, z), _mm_unpackhi_epi8(b, z));
  }

  PredictionRows16(const uint8_t *ref, int32_t rp, ptrdiff_t second = 0) : p(ref), pitch(rp), delta(second)
  {
    lo = hi = avg = odd = _mm_setzero_si128();
    if (kMidpoint) {
      const __m128i a = Load(p), b = Load(p + 1);
      avg = _mm_avg_epu8(a, b);
      odd = _mm_xor_si128(a, b);
    } else if (!kBytes && FY) {
      Weigh(p, &lo, &hi);
    }
  }

  __m128i Next()
  {
    const uint8_t *row = p;
    p += pitch;
    if (kBytes) {
      const __m128i a = Load(row);
      return FX ? _mm_avg_epu8(a, Load(row + 1)) : FY ? _mm_avg_epu8(a, Load(row + pitch)) : a;
    }
    if (kMidpoint) {
      // (a + b + c + d + 2) >> 2 from rounded averages: the average of the two pair averages,
      // less 1 where the pair averages differ in parity and a pair's sum was odd (both rounded up).
      const __m128i a = Load(p), b = Load(p + 1);
      const __m128i below = _mm_avg_epu8(a, b), belowOdd = _mm_xor_si128(a, b);
      const __m128i up = _mm_and_si128(_mm_and_si128(_mm_xor_si128(avg, below), _mm_or_si128(odd, belowOdd)),
                                       _mm_set1_epi8(1));
      const __m128i out = _mm_sub_epi8(_mm_avg_epu8(avg, below), up);
      avg = below;
      odd = belowOdd;
      return out;
    }
    __m128i l, h;
    if (FY) {
      __m128i l1, h1;
      Weigh(p, &l1, &h1);
      l = ZarvoQuarterMix<FY>(lo, l1);
      h = ZarvoQuarterMix<FY>(hi, h1);
      lo = l1;
      hi = h1;
    } else {
      Weigh(row, &l, &h);
    }
    return _mm_packus_epi16(ZarvoQuarterRound<FX, FY>(l), ZarvoQuarterRound<FX, FY>(h));
  }
};

// Chroma cost of two pieces across (High of them down) at one fraction, 16 samples a row: the
// byte-sum instruction keeps the left and right pieces apart, so the bound is tested after each
// piece but the last in raster order with the same partial sums as the plain kernel.
template <int High>
struct ChromaWide {
  template <int FX, int FY>
  static float Run(const uint8_t *src, int32_t sp, const uint8_t *ref, int32_t rp, const ZarvoCompGen2Bound *bound)
  {
    PredictionRows16<FX, FY> rows(ref, rp);
    uint32_t sum = 0;
#pragma GCC unroll 1
    for (int band = 0; band < High; band++) {
      __m128i acc = _mm_setzero_si128();
#pragma GCC unroll 8
      for (int r = 0; r < 8; r++) acc = _mm_add_epi64(acc, _mm_sad_epu8(rows.Next(), ZarvoLoad16(src + (8 * band + r) * sp)));
      sum += uint32_t(_mm_cvtsi128_si32(acc));
      if (ZarvoCompGen2Beyond(bound, float(sum))) return float(sum);
      sum += uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(acc, 8)));
      if (band + 1 < High && ZarvoCompGen2Beyond(bound, float(sum))) return float(sum);
    }
    return float(sum);
  }
};

typedef float (*ChromaWideFn)(const uint8_t *, int32_t, const uint8_t *, int32_t, const ZarvoCompGen2Bound *);

template <class K, int... I>
constexpr std::array<ChromaWideFn, 16> ChromaWideTable(std::integer_sequence<int, I...>)
{
  return {{K::template Run<I / 4, I % 4>...}};
}

// The search's chroma kernel of the classes two pieces wide: the fraction's kernel at the area.
template <int High>
float ChromaCostSse2(const ZarvoCompGen2CostDsp *, const uint8_t *src, const uint8_t *ref, int32_t x, int32_t y,
                     int32_t pitch, const ZarvoCompGen2Bound *bound)
{
  static constexpr std::array<ChromaWideFn, 16> kTable = ChromaWideTable<ChromaWide<High>>(std::make_integer_sequence<int, 16>());
  return kTable[(x & 3) * 4 + (y & 3)](src, pitch, ref + (x >> 2) + (y >> 2) * pitch, pitch, bound);
}

// The 8x8 chroma SADs of Cr and Cb at one fraction with the prediction `at` bytes into the
// references, both planes' rows in one register (Cr's in the low half, Cb's in the high one), so
// that the byte-sum instruction keeps the two sums apart.
template <int FX, int FY>
void ChromaPairOf(const ZarvoCompGen2ChromaPlanes *c, ptrdiff_t at, uint32_t sums[2])
{
  const int32_t pitch = c->pitch;
  PredictionRows16<FX, FY, true> rows(c->ref[0] + at, pitch, c->ref[1] - c->ref[0]);
  __m128i acc = _mm_setzero_si128();
#pragma GCC unroll 8
  for (int r = 0; r < 8; r++)
    acc = _mm_add_epi64(acc, _mm_sad_epu8(rows.Next(), _mm_load_si128(reinterpret_cast<const __m128i *>(c->rows[r]))));
  sums[0] = uint32_t(_mm_cvtsi128_si32(acc));
  sums[1] = uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(acc, 8)));
}

typedef void (*ChromaPairFn)(const ZarvoCompGen2ChromaPlanes *, ptrdiff_t, uint32_t *);

template <int... I>
constexpr std::array<ChromaPairFn, 16> ChromaPairTable(std::integer_sequence<int, I...>)
{
  return {{ChromaPairOf<I / 4, I % 4>...}};
}

// The 16x16 class's chroma pair: the fraction's kernel at the area.
void ChromaPairSse2(const ZarvoCompGen2ChromaPlanes *c, int32_t x, int32_t y, uint32_t sums[2])
{
  static constexpr std::array<ChromaPairFn, 16> kTable = ChromaPairTable(std::make_integer_sequence<int, 16>());
  kTable[(x & 3) * 4 + (y & 3)](c, (x >> 2) + (y >> 2) * ptrdiff_t(c->pitch), sums);
}

}  // namespace

uint32_t ZarvoCompGen2Hadamard(const uint8_t *a, int32_t pitchA, const uint8_t *b, int32_t pitchB)
{
  return SumLanes(Hadamard8x8<AbsSse2, true>(a, pitchA, b, pitchB));
}

void ZarvoCompGen2CostInitSse2(ZarvoCompGen2CostDsp *dsp)
{
  dsp->sad16 = Sad16Sse2;
  dsp->sad8 = Sad8Sse2;
  ZarvoCompGen2FillChromaSad<ChromaSadSse2>(dsp->chromaSad, std::make_integer_sequence<int, 16>());
  dsp->hadamard = ZarvoCompGen2Hadamard;
  dsp->maskedSad = MaskedSadSse2;
  dsp->quantise = QuantiseGroupSse2;
  dsp->levels = QuantiseScaledSse2;
  dsp->trellis = ZarvoCompGen2TrellisPairSse2;
  dsp->hadamard16 = Hadamard16Sse2;
  dsp->activity16 = Activity16Sse2;
}

// Classes 1 and 2; class 0 (one piece) keeps the plain table's wrapper of the piece kernels.
const ZarvoCompChromaCostFn ZarvoCompGen2ChromaSse2[3] = {nullptr, ChromaCostSse2<2>, ChromaCostSse2<1>};
const ZarvoCompChromaPairFn ZarvoCompGen2ChromaPairSse2 = ChromaPairSse2;
const ZarvoCompLumaCostFn ZarvoCompGen2WholePelSse2[3] = {QuarterCost<SadArea, 1, 1>, QuarterCost<SadArea, 2, 2>,
                                                          QuarterCost<SadArea, 2, 1>};
const ZarvoCompLumaCostFn ZarvoCompGen2HalfPelSse2[3] = {
    QuarterCost<HadamardArea<Hadamard8x8<AbsSse2, true>>, 1, 1>,
    QuarterCost<HadamardArea<Hadamard8x8<AbsSse2, true>>, 2, 2>,
    QuarterCost<HadamardArea<Hadamard8x8<AbsSse2, true>>, 2, 1>};
const ZarvoCompTransformedCostFn ZarvoCompGen2WholePelPackedSse2[3] = {PackedSadCost<1, 1>, PackedSadCost<2, 2>,
                                                                     PackedSadCost<2, 1>};
