// Inverse and forward transforms: the literal values, vector members against their plain
// twins on random and extreme blocks, and the fixed-point members against the exact DCT.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>

#include "prores/kernels/kernels.h"
#include "prores/transform/transform.h"

namespace {

// Checks the inverse transforms, the forward transform and the quantiser in stages. DC-only blocks
// pin literal outputs and each member's rounding, random blocks tie the vector members bit for bit
// to their plain twins, and the members in kMembers are measured against a cosine sum worked out
// in double precision. The vector members are not measured against that sum themselves; their
// accuracy follows from equality with a twin that is. Random blocks come from fixed seeds, so a
// failing iteration can be repeated.
const double kPi = 3.14159265358979323846;

// Factors of 2 cancel the halving in dequantisation, so the transform sees dc itself. Only the
// first n coefficients are cleared, so n must cover what the member reads.
void DcOnly(int16_t *c, int16_t *m, int n, int16_t dc)
{
  for (int i = 0; i < 64; i++) m[i] = 2;
  for (int i = 0; i < n; i++) c[i] = 0;
  c[0] = int16_t(dc / 1);  // dequantised DC = (c x 2) >> 1 = c
}

// cols and rows give the output size and also the coefficient layout: a reduced member takes
// coefficients packed cols to a row, while the factors stay 8 to a row.
struct Member {
  const char *name;
  ProResIdctFn fn;
  int cols, rows;
};

const Member kMembers[] = {
    {"8x8 fixed", ProResIdct8x8FixedPlain, 8, 8}, {"8x8 float", ProResIdct8x8FloatPlain, 8, 8},
    {"8x4 float", ProResIdct8x4FloatPlain, 8, 4}, {"8x4", ProResIdct8x4, 8, 4},
    {"4x8", ProResIdct4x8, 4, 8},   {"4x4", ProResIdct4x4, 4, 4},   {"4x2", ProResIdct4x2, 4, 2},
    {"2x4", ProResIdct2x4, 2, 4},   {"2x2", ProResIdct2x2, 2, 2},   {"2x1", ProResIdct2x1, 2, 1},
    {"1x2", ProResIdct1x2, 1, 2},   {"1x1", ProResIdct1x1, 1, 1},
};

}  // namespace

// A DC of 1000 should give 1000 x 2^(P - 14) in each sample: 500 at precision 13, 62.5 at 10 and
// 15.625 at 8. The table expects 63 and 16, so the members in exact round the tie at 62.5 up.
TEST(ProResTransform, DcOnlyBlocksGiveTheLiteralSamples)
{
  struct Case {
    int precision, expected;
  } cases[] = {{13, 500}, {10, 63}, {8, 16}};
  const ProResIdctFn exact[] = {ProResIdct8x8FixedPlain, ProResIdct8x8Sse2, ProResIdct8x8FloatPlain,
                                ProResIdct8x8Avx,         ProResIdct8x4Avx,  ProResIdct8x4FloatPlain,
                                ProResIdct4x2,            ProResIdct2x2,     ProResIdct2x1,
                                ProResIdct1x2};
  for (const Case &k : cases)
    for (ProResIdctFn fn : exact) {
      int16_t c[64], m[64], out[64];
      DcOnly(c, m, 64, 1000);
      fn(c, out, k.precision, m);
      // Number of samples the member writes. out starts uninitialised, so checking further than
      // this would compare garbage.
      const int n = fn == ProResIdct8x4Avx || fn == ProResIdct8x4FloatPlain ? 32
                    : fn == ProResIdct4x2                                    ? 8
                    : fn == ProResIdct2x2                                    ? 4
                    : fn == ProResIdct2x1 || fn == ProResIdct1x2             ? 2
                                                                             : 64;
      for (int i = 0; i < n; i++) ASSERT_EQ(out[i], k.expected) << "P " << k.precision << " sample " << i;
    }
  int16_t c[64], m[64], out[64];
  DcOnly(c, m, 64, 1000);
  ProResIdct1x1(c, out, 10, m);
  EXPECT_EQ(out[0], 62);  // 62.5 rounds to even
  // The exact value is 500; rounding inside this member lifts the first row of four by one.
  ProResIdct4x4(c, out, 13, m);
  for (int i = 0; i < 16; i++) EXPECT_EQ(out[i], i < 4 ? 501 : 500) << i;
  ProResIdct4x8(c, out, 13, m);
  for (int i = 0; i < 4; i++) EXPECT_EQ(out[i], 501);
  // Samples 12 to 19 are rows 3 and 4, either side of the middle. At least one must be 499,
  // without fixing which.
  bool saw499 = false;
  for (int i = 12; i < 20; i++) saw499 |= out[i] == 499;
  EXPECT_TRUE(saw499);
}

TEST(ProResTransform, VectorMembersEqualPlainOnRandomAndExtremeBlocks)
{
  // The 256-bit member runs only where the processor and the system support AVX2.
  const bool avx = (ProResDetectCpuDefault() & PRCPU_YMM) != 0, avx2 = (ProResDetectCpuDefault() & PRCPU_AVX2) != 0;
  if (!avx2) std::fprintf(stderr, "no AVX2 here: ProResIdct8x8Avx2 not checked\n");
  if (!avx) std::fprintf(stderr, "no AVX here: ProResIdct8x8Avx256 not checked\n");
  std::mt19937 rng(7);
  for (int iter = 0; iter < 4000; iter++) {
    // Kind 0 takes any 16-bit coefficient and factor, kind 1 fills just the first row, and kinds 2
    // to 4 are sparse, with about one coefficient in four drawn from -400..400.
    alignas(16) int16_t c[64], m[64];
    const int kind = iter % 5;
    for (int i = 0; i < 64; i++) {
      if (kind == 0) c[i] = int16_t(rng() % 65536);  // wrap and saturation everywhere
      else if (kind == 1) c[i] = i < 8 ? int16_t(int(rng() % 2001) - 1000) : 0;  // the shortcut
      else c[i] = (rng() % 4 == 0) ? int16_t(int(rng() % 801) - 400) : 0;
      m[i] = int16_t(kind == 0 ? rng() % 65536 : 1 + rng() % 40);
    }
    for (int precision : {8, 10, 13}) {
      // The 8 extra samples are a guard. memcmp covers all 72, so a write past the block by one
      // twin shows up as a difference too.
      alignas(16) int16_t a[64 + 8], b[64 + 8];
      for (int i = 0; i < 72; i++) a[i] = b[i] = 0x5A5A;
      ProResIdct8x8FixedPlain(c, a, precision, m);
      ProResIdct8x8Sse2(c, b, precision, m);
      ASSERT_EQ(0, std::memcmp(a, b, sizeof(a))) << "fixed iter " << iter;
      ProResIdct8x8FloatPlain(c, a, precision, m);
      ProResIdct8x8Avx(c, b, precision, m);
      ASSERT_EQ(0, std::memcmp(a, b, sizeof(a))) << "float iter " << iter;
      for (int i = 64; i < 72; i++) ASSERT_EQ(b[i], 0x5A5A);
      if (avx) {
        // b still holds the matching output of ProResIdct8x8Avx, so it is refilled; otherwise a
        // sample this member failed to write would pass. a keeps the plain float result for both
        // 256-bit members.
        for (int i = 0; i < 72; i++) b[i] = 0x5A5A;
        ProResIdct8x8Avx256(c, b, precision, m);
        ASSERT_EQ(0, std::memcmp(a, b, sizeof(a))) << "256-bit float (AVX) iter " << iter;
      }
      if (avx2) {
        for (int i = 0; i < 72; i++) b[i] = 0x5A5A;
        ProResIdct8x8Avx2(c, b, precision, m);
        ASSERT_EQ(0, std::memcmp(a, b, sizeof(a))) << "256-bit float iter " << iter;
      }
      // A 4x4 member writes 16 samples, so the guard now begins at 16 and the older 64-sample
      // results have to be cleared first. The 8x4 pair below has its guard from 32.
      for (int i = 0; i < 72; i++) a[i] = b[i] = 0x5A5A;
      ProResIdct4x4(c, a, precision, m);
      ProResIdct4x4Sse2(c, b, precision, m);
      ASSERT_EQ(0, std::memcmp(a, b, sizeof(a))) << "4x4 iter " << iter;
      for (int i = 16; i < 72; i++) ASSERT_EQ(b[i], 0x5A5A);
      for (int i = 0; i < 72; i++) a[i] = b[i] = 0x5A5A;
      ProResIdct8x4FloatPlain(c, a, precision, m);
      ProResIdct8x4Avx(c, b, precision, m);
      ASSERT_EQ(0, std::memcmp(a, b, sizeof(a))) << "float 8x4 iter " << iter;
      for (int i = 32; i < 72; i++) ASSERT_EQ(b[i], 0x5A5A);
    }
  }
}

TEST(ProResTransform, MembersStayCloseToTheExactTransformAndToEachOther)
{
  std::mt19937 rng(11);
  for (const Member &mem : kMembers) {
    for (int iter = 0; iter < 300; iter++) {
      int16_t c[64] = {}, m[64], out[64], other[64];
      for (int i = 0; i < 64; i++) m[i] = 8;
      const int n = mem.cols * mem.rows;
      // Moderate blocks: a DC and a few low frequencies.
      for (int i = 0; i < n; i++) c[i] = (i == 0 || rng() % 3 == 0) ? int16_t(int(rng() % 401) - 200) : 0;
      mem.fn(c, out, 13, m);
      // Exact reference: the orthonormal 8x8 inverse DCT of the full block, averaged over the
      // area each reduced sample stands for, times 2^(13-11).
      double full[8][8] = {};
      for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++) {
          double s = 0;
          for (int v = 0; v < mem.rows; v++)
            for (int u = 0; u < mem.cols; u++) {
              double cu = u ? 1.0 : std::sqrt(0.5), cv = v ? 1.0 : std::sqrt(0.5);
              // Dequantises in integers as the members do: with a factor of 8, a coefficient of
              // 200 becomes 800. c is packed mem.cols to a row but m keeps rows of 8, hence the
              // two different indices.
              double X = (c[v * mem.cols + u] * m[v * 8 + u]) >> 1;
              s += cu * cv * X * std::cos((2 * x + 1) * u * kPi / 16) * std::cos((2 * y + 1) * v * kPi / 16);
            }
          // The 8x8 inverse DCT scales by 1/4 and precision 13 by 4. They cancel, which is why the
          // area-centre sum below carries no factor.
          full[y][x] = s / 4 * 4.0;
        }
      // The double-precision members give the mean over each area; the others the transform
      // evaluated at the area's centre.
      const bool mean = mem.fn == ProResIdct2x1 || mem.fn == ProResIdct1x2 || mem.fn == ProResIdct1x1;
      // Size of the area one reduced sample stands for: with 2x1 it is 4 columns by 8 rows, so ref
      // averages 32 samples of full.
      const int bw = 8 / mem.cols, bh = 8 / mem.rows;
      for (int r = 0; r < mem.rows; r++)
        for (int k = 0; k < mem.cols; k++) {
          double ref = 0;
          if (mean) {
            for (int y = 0; y < bh; y++)
              for (int x = 0; x < bw; x++) ref += full[r * bh + y][k * bw + x];
            ref /= bw * bh;
          } else {
            // With 4 columns, k = 0 gives cos(u pi / 8), the 8-point cosine at x = 0.5, midway
            // between columns 0 and 1.
            for (int v = 0; v < mem.rows; v++)
              for (int u = 0; u < mem.cols; u++) {
                double cu = u ? 1.0 : std::sqrt(0.5), cv = v ? 1.0 : std::sqrt(0.5);
                double X = (c[v * mem.cols + u] * m[v * 8 + u]) >> 1;
                ref += cu * cv * X * std::cos((2 * k + 1) * u * kPi / (2 * mem.cols)) *
                       std::cos((2 * r + 1) * v * kPi / (2 * mem.rows));
              }
          }
          ASSERT_NEAR(out[r * mem.cols + k], ref, 3.0) << mem.name << " iter " << iter;
        }
      // Each 8x8 member may be 3 off the reference, but the two must also stay within 2 of each
      // other.
      if (mem.fn == ProResIdct8x8FixedPlain) {
        ProResIdct8x8FloatPlain(c, other, 13, m);
        for (int i = 0; i < 64; i++) ASSERT_LE(std::abs(out[i] - other[i]), 2);
      }
    }
  }
}

TEST(ProResTransform, ForwardTransformAndQuantiserVectors)
{
  int16_t s[64], c[64];
  for (int i = 0; i < 64; i++) s[i] = 77;
  ProResFdct8x8(s, c);
  // The forward DC of a flat block is 4 times the sample: 77 x 4 = 308.
  EXPECT_EQ(c[0], 308);
  for (int i = 1; i < 64; i++) ASSERT_EQ(c[i], 0);
  for (int i = 0; i < 64; i++) s[i] = 100;
  // Raising one sample by 1 adds 1/16 to the DC, which rounds away. The exact c[8] would be about
  // 0.09, so the 1 expected there comes from the transform's own rounding.
  s[0] = 101;
  ProResFdct8x8(s, c);
  EXPECT_EQ(c[0], 400);
  EXPECT_EQ(c[8], 1);

  int16_t in[64] = {100, -100, 3, -3, 0, 1000}, codes[64], f[64];
  for (int i = 0; i < 64; i++) f[i] = 1638;
  ProResQuantise(in, codes, f);
  // A code is twice the magnitude, plus 1 for a negative; the magnitude is |a| x b / 16384 to the
  // nearest integer. 100 x 1638 / 16384 is about 10, hence 20 and 21. -3 comes to 0 and gets no
  // sign bit.
  const int16_t expected[6] = {20, 21, 0, 0, 0, 200};
  for (int i = 0; i < 6; i++) EXPECT_EQ(codes[i], expected[i]) << i;
  // |a| x b = 24576 is halfway between 1 and 2 and rounds down.
  in[0] = 3;
  f[0] = 8192;
  ProResQuantise(in, codes, f);
  EXPECT_EQ(codes[0], 2);
}

TEST(ProResTransform, ForwardThenInverseReturnsTheBlock)
{
  std::mt19937 rng(3);
  for (int iter = 0; iter < 200; iter++) {
    int16_t s[64], c[64], m[64], out[64];
    for (int i = 0; i < 64; i++) s[i] = int16_t(int(rng() % 1024) - 512);
    ProResFdct8x8(s, c);
    // Coefficients are half the orthonormal DCT; with factors of 2 they dequantise to themselves
    // and precision 13 scales the inverse by 4, so the samples come back doubled.
    for (int i = 0; i < 64; i++) m[i] = 2;
    ProResIdct8x8FixedPlain(c, out, 13, m);
    // A flat 77 shows the scale: DC 308, then 154 out. A tolerance of 8 on doubled samples is 4 in
    // input units, room for the rounding of both transforms.
    for (int i = 0; i < 64; i++) ASSERT_NEAR(out[i], 2.0 * s[i], 8.0) << "iter " << iter << " i " << i;
  }
}

TEST(ProResTransform, RowConstantSetsFollowTheirFormula)
{
  // Entry k of set s is round(2^15 cos(k pi/16) cos(s pi/16)), in the order K, C1, C2, C3, C5, C6, C7.
  const int ks[7] = {4, 1, 2, 3, 5, 6, 7};
  // The set number is itself s in the formula, so counting starts at 1. Set 4, entry 0 is 2^15 x
  // cos(pi/4) squared = 16384.
  for (int set = 1; set <= 4; set++)
    for (int i = 0; i < 7; i++)
      EXPECT_EQ(kProResRowSets[set][i],
                std::lround(32768.0 * std::cos(ks[i] * kPi / 16) * std::cos(set * kPi / 16)))
          << "set " << set << " entry " << i;
}
