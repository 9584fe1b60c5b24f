// SSSE3 generation-2 motion compensation: the six-tap filter's weighted pairs and the quarter-pel
// weighted sums formed with byte multiply-add, bit-exact with the plain and SSE2 versions.
#include <tmmintrin.h>

#include "zarvo/gen2/gen2_kernels.h"
#include "zarvo/gen2/gen2_mc_simd.h"

namespace {

// (v + 2^(S-1)) >> S in one instruction: the rounded high product with 2^(15-S) is
// ((v >> (S - 1)) + 1) >> 1.
template <int S>
inline __m128i RoundShift(__m128i v)
{
  return _mm_mulhrs_epi16(v, _mm_set1_epi16(int16_t(1 << (15 - S))));
}

inline __m128i Round4(__m128i v)
{
  return RoundShift<4>(v);
}

// Two byte weights (w0, w1) in every 16-bit lane, for a multiply-add of (first, second) pairs.
inline __m128i ByteWeights(int w0, int w1)
{
  return _mm_set1_epi16(int16_t(uint16_t(uint8_t(w0) | uint8_t(w1) << 8)));
}

// Vertical six-tap. Since 4 (m1 + p2) is even, (19 (p0 + p1)) >> 1 - 2 (m1 + p2) equals
// (19 p0 + 19 p1 - 4 m1 - 4 p2) >> 1, which two multiply-adds form from the interleaved row pairs
// (m1, p0) and (p1, p2). Interleaved pair k (rows k and k + 1) serves twice: as (p1, p2) of
// output row k - 1 and as (m1, p0) of output row k + 1.
//
// The half-pel kernels loop over groups of two or four rows, and the 16- and 32-row entries share
// one body: unrolled over all their rows, the six luma kernels took ~34 KB, more than the
// instruction cache holds. This one takes four rows a step: at two, GCC copies the rows it carries
// from step to step between registers (43 against 31 instructions a row).
__attribute__((noinline)) void McV16Rows(const uint8_t *src, uint8_t *dst, int32_t sp, int32_t dp,
                                         int rows)
{
  const __m128i upper = ByteWeights(-4, 19), lower = ByteWeights(19, -4);
  const __m128i ones = _mm_set1_epi8(1);
  // Rows r + 1 and r + 2 of output row r, and the (m1, p0) products of rows r and r + 1; row
  // r - 2 is loaded again, which is cheaper than holding five rows in registers.
  const __m128i m1 = ZarvoLoad16(src - sp), p0 = ZarvoLoad16(src);
  __m128i p1 = ZarvoLoad16(src + sp), p2 = ZarvoLoad16(src + 2 * sp);
  __m128i aLo = _mm_maddubs_epi16(_mm_unpacklo_epi8(m1, p0), upper);
  __m128i aHi = _mm_maddubs_epi16(_mm_unpackhi_epi8(m1, p0), upper);
  __m128i bLo = _mm_maddubs_epi16(_mm_unpacklo_epi8(p0, p1), upper);
  __m128i bHi = _mm_maddubs_epi16(_mm_unpackhi_epi8(p0, p1), upper);
  for (int four = 0; four < rows; four += 4)
#pragma GCC unroll 4
  for (int r = four; r < four + 4; r++) {
    const __m128i m2 = ZarvoLoad16(src + (r - 2) * sp), p3 = ZarvoLoad16(src + (r + 3) * sp);
    const __m128i cLo = _mm_unpacklo_epi8(p1, p2), cHi = _mm_unpackhi_epi8(p1, p2);
    const __m128i xLo = _mm_add_epi16(aLo, _mm_maddubs_epi16(cLo, lower));
    const __m128i xHi = _mm_add_epi16(aHi, _mm_maddubs_epi16(cHi, lower));
    const __m128i tLo = _mm_maddubs_epi16(_mm_unpacklo_epi8(m2, p3), ones);
    const __m128i tHi = _mm_maddubs_epi16(_mm_unpackhi_epi8(m2, p3), ones);
    const __m128i lo = _mm_add_epi16(_mm_srai_epi16(xLo, 1), _mm_srai_epi16(tLo, 1));
    const __m128i hi = _mm_add_epi16(_mm_srai_epi16(xHi, 1), _mm_srai_epi16(tHi, 1));
    _mm_storeu_si128((__m128i *)(dst + r * dp), _mm_packus_epi16(Round4(lo), Round4(hi)));
    aLo = bLo;
    aHi = bHi;
    bLo = _mm_maddubs_epi16(cLo, upper);  // the pair (r + 1, r + 2) as (m1, p0) of row r + 2
    bHi = _mm_maddubs_epi16(cHi, upper);
    p1 = p2;
    p2 = p3;
  }
}

template <int ROWS>
void McV16(const uint8_t *src, uint8_t *dst, int32_t sp, int32_t dp)
{
  McV16Rows(src, dst, sp, dp, ROWS);
}

// The six-tap with both halvings folded into one sum: since 4 (m1 + p2) is even and
// (m2 + p3) >> 1 is the floor of the two samples' average f, the filter's value is
// (19 p0 + 19 p1 - 4 m1 - 4 p2 + 2 f) >> 1, and with the (v + 8) >> 4 rounding after it the
// output is (that sum + 16) >> 5. The sum fits 16 bits for bytes (-2040..10200) and for the
// both-half kernel's rounded first pass (-64..319: -5112..13272).
//
// A row of 16 outputs from bytes -2..18, as the eight even columns and the eight odd ones: pairs
// (m1, p0) and (p1, p2) of even outputs are the byte pairs of loads at -1 and +1, those of odd
// outputs the byte pairs of loads at 0 and +2, so no shuffles are needed.
inline void HRowSplit(const uint8_t *s, __m128i *even, __m128i *odd)
{
  const __m128i upper = ByteWeights(-4, 19), lower = ByteWeights(19, -4);
  const __m128i m2 = ZarvoLoad16(s - 2), p3 = ZarvoLoad16(s + 3);
  // floor((m2 + p3) / 2) per column: the rounded-up average less the sum's odd bit.
  const __m128i f = _mm_sub_epi8(_mm_avg_epu8(m2, p3),
                                 _mm_and_si128(_mm_xor_si128(m2, p3), _mm_set1_epi8(1)));
  const __m128i e = _mm_add_epi16(_mm_maddubs_epi16(ZarvoLoad16(s - 1), upper),
                                  _mm_maddubs_epi16(ZarvoLoad16(s + 1), lower));
  const __m128i o = _mm_add_epi16(_mm_maddubs_epi16(ZarvoLoad16(s), upper),
                                  _mm_maddubs_epi16(ZarvoLoad16(s + 2), lower));
  *even = RoundShift<5>(_mm_add_epi16(e, _mm_maddubs_epi16(f, ByteWeights(2, 0))));
  *odd = RoundShift<5>(_mm_add_epi16(o, _mm_maddubs_epi16(f, ByteWeights(0, 2))));
}

// Bytes of (even columns, odd columns) back in column order.
inline __m128i Interleave(__m128i v)
{
  return _mm_shuffle_epi8(v, _mm_setr_epi8(0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15));
}

__attribute__((noinline)) void McH16Rows(const uint8_t *src, uint8_t *dst, int32_t sp, int32_t dp,
                                         int rows)
{
  for (int four = 0; four < rows; four += 4)
#pragma GCC unroll 4
  for (int r = four; r < four + 4; r++) {
    __m128i even, odd;
    HRowSplit(src + r * sp, &even, &odd);
    _mm_storeu_si128((__m128i *)(dst + r * dp), Interleave(_mm_packus_epi16(even, odd)));
  }
}

template <int ROWS>
void McH16(const uint8_t *src, uint8_t *dst, int32_t sp, int32_t dp)
{
  McH16Rows(src, dst, sp, dp, ROWS);
}

// Both halves: the horizontal pass of rows -2..rows+2 kept in split column order (the vertical
// pass works column by column), then the vertical six-tap over the 16-bit rows in the same
// folded form, 2 f being (m2 + p3) with its lowest bit cleared.
__attribute__((noinline)) void McHV16Rows(const uint8_t *src, uint8_t *dst, int32_t sp, int32_t dp,
                                          int rows)
{
  alignas(16) int16_t h[32 + 5][16];
  auto first = [&](int r) {
    __m128i even, odd;
    HRowSplit(src + (r - 2) * sp, &even, &odd);
    _mm_store_si128((__m128i *)h[r], even);
    _mm_store_si128((__m128i *)(h[r] + 8), odd);
  };
  for (int four = 0; four < rows + 4; four += 4)
#pragma GCC unroll 4
    for (int r = four; r < four + 4; r++) first(r);
  first(rows + 4);
  const __m128i k19 = ZarvoWeight19(), notOne = _mm_set1_epi16(-2);
  for (int four = 0; four < rows; four += 4)
#pragma GCC unroll 4
  for (int r = four; r < four + 4; r++) {
    auto half = [&](int at) {
      const int16_t *c = &h[r][at];
      auto row = [c](int k) { return _mm_load_si128((const __m128i *)(c + 16 * k)); };
      const __m128i x = _mm_sub_epi16(_mm_mullo_epi16(_mm_add_epi16(row(2), row(3)), k19),
                                      _mm_slli_epi16(_mm_add_epi16(row(1), row(4)), 2));
      const __m128i t = _mm_and_si128(_mm_add_epi16(row(0), row(5)), notOne);
      return RoundShift<5>(_mm_add_epi16(x, t));
    };
    _mm_storeu_si128((__m128i *)(dst + r * dp), Interleave(_mm_packus_epi16(half(0), half(8))));
    // Each row reads its six rows afresh: held across rows, they would spill.
    __asm__("" ::: "memory");
  }
}

template <int ROWS>
void McHV16(const uint8_t *src, uint8_t *dst, int32_t sp, int32_t dp)
{
  McHV16Rows(src, dst, sp, dp, ROWS);
}

// The reduced pair weights (w0, w1) of a fraction as bytes for a multiply-add: 3a + b, a + b or
// a + 3b.
template <int F>
inline __m128i PairWeights()
{
  return _mm_set1_epi16(F == 1 ? 0x0103 : F == 2 ? 0x0101 : 0x0301);
}

// A source row's 16 horizontal sums of the 16x16 quarter-pel kernels: each (sample, next sample)
// pair weighted by one byte multiply-add.
template <int FX>
struct SumRow16 {
  static void Get(const uint8_t *s, __m128i *lo, __m128i *hi)
  {
    const __m128i a = ZarvoLoad16(s);
    if (FX == 0) {
      *lo = _mm_unpacklo_epi8(a, _mm_setzero_si128());
      *hi = _mm_unpackhi_epi8(a, _mm_setzero_si128());
      return;
    }
    const __m128i b = ZarvoLoad16(s + 1), w = PairWeights<FX>();
    *lo = _mm_maddubs_epi16(_mm_unpacklo_epi8(a, b), w);
    *hi = _mm_maddubs_epi16(_mm_unpackhi_epi8(a, b), w);
  }
};

// Eight (s[c], s[c + next]) byte pairs for a multiply-add: the sample beside or below.
inline __m128i Pairs8(const uint8_t *s, ptrdiff_t next)
{
  return _mm_unpacklo_epi8(_mm_loadl_epi64((const __m128i *)s),
                           _mm_loadl_epi64((const __m128i *)(s + next)));
}

// The two-plane chroma kernels take their weights as data: one body serves every fraction of a
// kind, so the pair tables' entries are short calls into a few shared kernels (sixteen unrolled
// kernels per table overflowed the instruction cache). The arithmetic is Quarter8's and
// Quarter16's: the weights are the same reduced bytes with total 16, rounded once.
struct alignas(16) QuarterData {
  int16_t w0[8];  // (first, second) byte weights of a line, or of the upper row's pairs
  int16_t w1[8];  // the lower row's pairs (both fractions not 0)
  int32_t vertical;  // a line pairs each sample with the one below instead of the next one
};

constexpr int16_t PackedWeights(int w0, int w1)
{
  return int16_t(uint16_t(w0 | w1 << 8));
}

struct QuarterDataTable {
  QuarterData entry[16];
};

constexpr QuarterDataTable BuildQuarterData()
{
  QuarterDataTable t{};
  for (int i = 0; i < 16; i++) {
    const int fx = i >> 2, fy = i & 3;
    int16_t w0 = 0, w1 = 0;
    if (fy == 0) {
      w0 = PackedWeights(4 * (4 - fx), 4 * fx);
    } else if (fx == 0) {
      w0 = PackedWeights(4 * (4 - fy), 4 * fy);
    } else {
      w0 = PackedWeights((4 - fx) * (4 - fy), fx * (4 - fy));
      w1 = PackedWeights((4 - fx) * fy, fx * fy);
    }
    for (int k = 0; k < 8; k++) {
      t.entry[i].w0[k] = w0;
      t.entry[i].w1[k] = w1;
    }
    t.entry[i].vertical = fx == 0;
  }
  return t;
}

constexpr QuarterDataTable kQuarterData = BuildQuarterData();

inline __m128i WeightsOf(const int16_t *w)
{
  return _mm_load_si128((const __m128i *)w);
}

// N x N outputs (8 or 16 wide) along one direction: each sample paired with the one `next` bytes
// on, weighted by w.
template <int N>
inline __attribute__((always_inline)) void LineN(const uint8_t *src, uint8_t *dst, int32_t sp,
                                                 int32_t dp, ptrdiff_t next, __m128i w)
{
  if (N == 8) {
#pragma GCC unroll 4
    for (int r = 0; r < 8; r += 2) {
      const __m128i o =
          _mm_packus_epi16(Round4(_mm_maddubs_epi16(Pairs8(src + r * sp, next), w)),
                           Round4(_mm_maddubs_epi16(Pairs8(src + (r + 1) * sp, next), w)));
      _mm_storel_epi64((__m128i *)(dst + r * dp), o);
      _mm_storeh_pd((double *)(dst + (r + 1) * dp), _mm_castsi128_pd(o));
    }
    return;
  }
#pragma GCC unroll 4
  for (int r = 0; r < 16; r++) {
    const __m128i a = ZarvoLoad16(src + r * sp), b = ZarvoLoad16(src + r * sp + next);
    const __m128i lo = _mm_maddubs_epi16(_mm_unpacklo_epi8(a, b), w);
    const __m128i hi = _mm_maddubs_epi16(_mm_unpackhi_epi8(a, b), w);
    _mm_storeu_si128((__m128i *)(dst + r * dp), _mm_packus_epi16(Round4(lo), Round4(hi)));
  }
}

// N x N outputs from both fractions: each row's (sample, next sample) pairs weighted for the
// row above (top) and the row below (bottom); every source row is loaded once.
template <int N>
inline __attribute__((always_inline)) void CrossN(const uint8_t *src, uint8_t *dst, int32_t sp,
                                                  int32_t dp, __m128i top, __m128i bottom)
{
  if (N == 8) {
    __m128i p0 = Pairs8(src, 1);
#pragma GCC unroll 4
    for (int r = 0; r < 8; r += 2) {
      const __m128i p1 = Pairs8(src + (r + 1) * sp, 1), p2 = Pairs8(src + (r + 2) * sp, 1);
      const __m128i o = _mm_packus_epi16(
          Round4(_mm_add_epi16(_mm_maddubs_epi16(p0, top), _mm_maddubs_epi16(p1, bottom))),
          Round4(_mm_add_epi16(_mm_maddubs_epi16(p1, top), _mm_maddubs_epi16(p2, bottom))));
      _mm_storel_epi64((__m128i *)(dst + r * dp), o);
      _mm_storeh_pd((double *)(dst + (r + 1) * dp), _mm_castsi128_pd(o));
      p0 = p2;
    }
    return;
  }
  __m128i a = ZarvoLoad16(src), b = ZarvoLoad16(src + 1);
  __m128i lo0 = _mm_unpacklo_epi8(a, b), hi0 = _mm_unpackhi_epi8(a, b);
#pragma GCC unroll 4
  for (int r = 0; r < 16; r++) {
    a = ZarvoLoad16(src + (r + 1) * sp);
    b = ZarvoLoad16(src + (r + 1) * sp + 1);
    const __m128i lo1 = _mm_unpacklo_epi8(a, b), hi1 = _mm_unpackhi_epi8(a, b);
    const __m128i lo = _mm_add_epi16(_mm_maddubs_epi16(lo0, top), _mm_maddubs_epi16(lo1, bottom));
    const __m128i hi = _mm_add_epi16(_mm_maddubs_epi16(hi0, top), _mm_maddubs_epi16(hi1, bottom));
    _mm_storeu_si128((__m128i *)(dst + r * dp), _mm_packus_epi16(Round4(lo), Round4(hi)));
    lo0 = lo1;
    hi0 = hi1;
  }
}

// The 16x16 quarter-pel kernels with sums; fx = 0 pairs each row with the next one instead.
template <int FX, int FY>
struct Quarter16 {
  static void Run(const uint8_t *src, uint8_t *dst, int32_t sp, int32_t dp)
  {
    if (FX != 0 && (FY == 0 || FY == 2)) {
      ZarvoQuarter16Sums<SumRow16, FX, FY>(src, dst, sp, dp);
      return;
    }
    if (FX != 0) {
      // Odd fy: each row's pairs weighted for the row above and the row below, all 16 weights
      // in the multiply-adds, in place of a multiply by 3 of the horizontal sums.
      CrossN<16>(src, dst, sp, dp, ByteWeights((4 - FX) * (4 - FY), FX * (4 - FY)),
                 ByteWeights((4 - FX) * FY, FX * FY));
      return;
    }
    const __m128i w = PairWeights<FY>();
    __m128i a = ZarvoLoad16(src);
    for (int r = 0; r < 16; r++) {
      const __m128i b = ZarvoLoad16(src + (r + 1) * sp);
      // fx = 0 and odd fy (even fy stays with the byte average): weights 3 and 1, total 4.
      const __m128i lo = RoundShift<2>(_mm_maddubs_epi16(_mm_unpacklo_epi8(a, b), w));
      const __m128i hi = RoundShift<2>(_mm_maddubs_epi16(_mm_unpackhi_epi8(a, b), w));
      _mm_storeu_si128((__m128i *)(dst + r * dp), _mm_packus_epi16(lo, hi));
      a = b;
    }
  }
};

// The 8x8 quarter-pel kernels with sums. Each output is the sum of its four samples weighted
// (4 - fx, fx) x (4 - fy, fy), 16 in all, rounded once; with one fraction 0 the pair lies along
// the other direction with weights 4 (4 - f, f). Two rows per pack, as the SSE2 kernels.
template <int FX, int FY>
struct Quarter8 {
  static void Run(const uint8_t *src, uint8_t *dst, int32_t sp, int32_t dp)
  {
    if (FY == 0) {
      LineN<8>(src, dst, sp, dp, 1, ByteWeights(4 * (4 - FX), 4 * FX));
      return;
    }
    if (FX == 0) {
      // Every source row loaded once (the encoder's chroma costs call these too).
      const __m128i w = ByteWeights(4 * (4 - FY), 4 * FY);
      __m128i a = ZarvoLoad8(src);
#pragma GCC unroll 4
      for (int r = 0; r < 8; r += 2) {
        const __m128i b = ZarvoLoad8(src + (r + 1) * sp), c = ZarvoLoad8(src + (r + 2) * sp);
        const __m128i o = _mm_packus_epi16(Round4(_mm_maddubs_epi16(_mm_unpacklo_epi8(a, b), w)),
                                           Round4(_mm_maddubs_epi16(_mm_unpacklo_epi8(b, c), w)));
        _mm_storel_epi64((__m128i *)(dst + r * dp), o);
        _mm_storeh_pd((double *)(dst + (r + 1) * dp), _mm_castsi128_pd(o));
        a = c;
      }
      return;
    }
    CrossN<8>(src, dst, sp, dp, ByteWeights((4 - FX) * (4 - FY), FX * (4 - FY)),
              ByteWeights((4 - FX) * FY, FX * FY));
  }
};

// Both planes, one after the other: a line (CROSS false) or both fractions.
template <int N, bool CROSS>
__attribute__((noinline)) void WeightedPair(const uint8_t *src, uint8_t *dst, int32_t sp,
                                            int32_t dp, ptrdiff_t ss, ptrdiff_t ds,
                                            const QuarterData *k)
{
  const __m128i w0 = WeightsOf(k->w0), w1 = WeightsOf(k->w1);
  const ptrdiff_t next = k->vertical ? sp : 1;
#pragma GCC unroll 2
  for (int plane = 0; plane < 2; plane++) {
    if (CROSS)
      CrossN<N>(src, dst, sp, dp, w0, w1);
    else
      LineN<N>(src, dst, sp, dp, next, w0);
    src = ZarvoAtDistance(src, ss);
    dst = ZarvoAtDistance(dst, ds);
  }
}

// The table entries: the fraction's weights handed to its kind's kernel.
template <int N>
struct QuarterPair {
  template <int FX, int FY>
  struct K {
    static void Pair(const uint8_t *src, uint8_t *dst, int32_t sp, int32_t dp, ptrdiff_t ss,
                     ptrdiff_t ds)
    {
      WeightedPair<N, FX != 0 && FY != 0>(src, dst, sp, dp, ss, ds,
                                          &kQuarterData.entry[4 * FX + FY]);
    }
  };
};

}  // namespace

void ZarvoGen2McInitSsse3(ZarvoGen2Dsp *dsp)
{
  dsp->mcHalf[1] = McV16<16>;
  dsp->mcHalf[2] = McH16<16>;
  dsp->mcHalf[3] = McHV16<16>;
  dsp->mcHalfTall[1] = McV16<32>;
  dsp->mcHalfTall[2] = McH16<32>;
  dsp->mcHalfTall[3] = McHV16<32>;
  // The copy and the one-direction halves stay with the SSE2 byte averages.
  ZarvoMcFn sums[16], sums8[16];
  ZarvoMcPairFn pairs[16], pairs8[16];
  ZarvoFillQuarterTable<Quarter16>(sums);
  ZarvoFillQuarterTable<Quarter8>(sums8);
  ZarvoFillQuarterPairTable<QuarterPair<16>::K>(pairs);
  ZarvoFillQuarterPairTable<QuarterPair<8>::K>(pairs8);
  for (int i = 0; i < 16; i++) {
    if (i == 0 || i == 2 || i == 8) continue;
    dsp->mcQuarter16[i] = sums[i];
    dsp->mcQuarter[i] = sums8[i];
    dsp->mcQuarter16Pair[i] = pairs[i];
    dsp->mcQuarterPair[i] = pairs8[i];
  }
}
