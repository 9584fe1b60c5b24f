// Kernel checker of the generation-2 encoder's cost kernels and group quantiser: every entry at
// every processor level the machine has, against the plain entry, on random, near-equal and
// extreme inputs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "zarvo/features.h"
#include "zarvocomp/gen2/gen2enc.h"

namespace {

constexpr int kPitch = 48;

struct Level {
  const char *name;
  uint32_t features;
};
const Level kLevels[] = {{"SSE2", ZCPU_SSE2}, {"SSSE3", ZCPU_SSE2 | ZCPU_SSSE3}};

// Two 16x16 areas (inside larger planes, so that pitches differ from the width) of one kind:
// 0 random, 1 candidate within +-1 of the source, 2 extremes 0/255, 3 identical.
void Fill(std::mt19937 &rng, int kind, uint8_t *a, uint8_t *b, int count = kPitch * 24)
{
  for (int i = 0; i < count; i++) {
    a[i] = uint8_t(rng());
    switch (kind) {
      case 0: b[i] = uint8_t(rng()); break;
      case 1: b[i] = uint8_t(std::min(255, std::max(0, int(a[i]) + int(rng() % 3) - 1))); break;
      case 2:
        a[i] = (rng() & 1) ? 255 : 0;
        b[i] = (rng() & 1) ? 255 : 0;
        break;
      default: b[i] = a[i];
    }
  }
}

// Search bound b of six around a whole cost: the scales the search uses (b % 3), a random base, the
// best anywhere from the base to twice the whole cost past it (the last three just above).
ZarvoCompGen2Bound BoundAround(std::mt19937 &rng, int b, float whole)
{
  const double scales[3] = {1.0, 2.0, kZarvoCompGen2Transparent};
  const double scale = scales[b % 3];
  const double base = double(rng() % 1000) / 8;
  const double best = base + whole * scale * (double(rng() % 2000) / 1000.0) + (b < 3 ? 0.0 : 1e-13);
  return ZarvoCompGen2Bound{base, scale, best};
}

TEST(Gen2EncKernels, EveryEntryEqualsPlainAtEveryLevel)
{
  const uint32_t have = ZarvoDetectCpuFeatures(0, 0);
  ZarvoCompGen2CostDsp plain;
  ZarvoCompGen2CostInitPlain(&plain);
  std::mt19937 rng(1216);
  static uint8_t a[kPitch * 24], b[kPitch * 24];
  int checked = 0;
  for (const Level &level : kLevels) {
    if ((have & level.features) != level.features) {
      printf("[   SKIP   ] level %s not available on this processor\n", level.name);
      continue;
    }
    ZarvoCompGen2CostDsp dsp;
    ZarvoCompGen2CostDspInit(&dsp, level.features);
    for (int iter = 0; iter < 2000; iter++) {
      Fill(rng, iter % 4, a, b);
      const int off = int(rng() % 8), pa = kPitch - int(rng() % 8), pb = kPitch - 16;
      SCOPED_TRACE(testing::Message() << level.name << " iteration " << iter);
      ASSERT_EQ(plain.sad16(a + off, pa, b, pb), dsp.sad16(a + off, pa, b, pb));
      ASSERT_EQ(plain.sad8(a + off, pa, b, pb), dsp.sad8(a + off, pa, b, pb));
      // Chroma SADs against the quarter-pel prediction (which reads a ninth row and column).
      for (int f = 0; f < 16; f++)
        ASSERT_EQ(plain.chromaSad[f](a + off, pa, b + off, pb), dsp.chromaSad[f](a + off, pa, b + off, pb))
            << "fraction " << f / 4 << "," << f % 4;
      ASSERT_EQ(plain.hadamard(a + off, pa, b, pb), dsp.hadamard(a + off, pa, b, pb));
      // The 16x16 entries: the four 8x8 costs summed, the four activities.
      uint32_t quarters = 0;
      for (int k = 0; k < 4; k++)
        quarters += plain.hadamard(a + off + (k >> 1) * 8 * pa + (k & 1) * 8, pa,
                                   b + (k >> 1) * 8 * pb + (k & 1) * 8, pb);
      ASSERT_EQ(plain.hadamard16(a + off, pa, b, pb), quarters);
      ASSERT_EQ(dsp.hadamard16(a + off, pa, b, pb), quarters);
      int32_t actRef[6] = {-7, 0, 0, 0, 0, -7}, actNew[6] = {-7, 0, 0, 0, 0, -7};
      plain.activity16(actRef + 1, a + off, pa);
      dsp.activity16(actNew + 1, a + off, pa);
      ASSERT_EQ(memcmp(actRef, actNew, sizeof(actRef)), 0);
      ASSERT_TRUE(actNew[0] == -7 && actNew[5] == -7);
      for (int k = 0; k < 4; k++)
        ASSERT_EQ(actRef[1 + k], ZarvoCompGen2Activity8(&plain, a + off + (k >> 1) * 8 * pa + (k & 1) * 8, pa));
      for (int mt = 0; mt < 4; mt++) {
        const int mb = int(rng() % 4);
        uint32_t mxRef = 12345, mxNew = 54321;
        const uint32_t ref = plain.maskedSad(&mxRef, a + off, pa, b, pb, ZarvoCompGen2Masks[mt],
                                             ZarvoCompGen2Masks[mb]);
        const uint32_t got = dsp.maskedSad(&mxNew, a + off, pa, b, pb, ZarvoCompGen2Masks[mt],
                                           ZarvoCompGen2Masks[mb]);
        ASSERT_EQ(ref, got) << "masks " << mt << "," << mb;
        ASSERT_EQ(mxRef, mxNew) << "masks " << mt << "," << mb;
      }
      checked++;
    }
  }
  EXPECT_GT(checked, 0);
}

// The quantiser: levels, scaled values (bit for bit) and level masks equal the plain entry's, and
// so do the levels rounded again from the kept scaled values, on
// random groups of every magnitude, halves that round away from zero, the clamp at +-1025, signed
// zeros and non-finite values; nothing is written around the outputs.
TEST(Gen2EncKernels, QuantiserEqualsPlainAtEveryLevel)
{
  const uint32_t have = ZarvoDetectCpuFeatures(0, 0);
  std::mt19937 rng(4711);
  struct Out {
    int32_t guardA[16];
    int32_t levels[4][64];
    int32_t guardB[16];
    double scaled[4][64];
    int32_t guardC[16];
    uint64_t nonZero[4];
    int32_t guardD[16];
  };
  auto Run = [](ZarvoCompGen2QuantiseFn fn, const ZarvoCompGen2Group &g, const float *w,
                double inv, Out *o) {
    memset(o, 0xA5, sizeof(*o));
    fn(o->levels, o->scaled, o->nonZero, &g, w, inv);
  };
  const float special[] = {0.5f,     -0.5f,    1.5f,    -2.5f,       1025.0f, -1025.0f,
                           1025.5f,  -1026.0f, 1e30f,   -1e30f,      -0.0f,   0.0f,
                           0.49999997f, 1e-40f,
                           std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity(),
                           std::numeric_limits<float>::quiet_NaN()};
  int checked = 0;
  for (const Level &level : kLevels) {
    if ((have & level.features) != level.features) continue;
    ZarvoCompGen2CostDsp dsp;
    ZarvoCompGen2CostDspInit(&dsp, level.features);
    for (int iter = 0; iter < 3000; iter++) {
      const int kind = iter % 2, chroma = (iter / 2) % 2, q = int(rng() % 37);
      float w[64];
      for (int r = 0; r < 64; r++) w[r] = ZarvoCompGen2AcScale(kind, chroma, r);
      const double inv = iter % 5 == 0 ? 1.0 : std::exp2(-q / 4.0);
      ZarvoCompGen2Group g;
      const double range = std::exp2(double(rng() % 14));
      for (int i = 0; i < 64; i++)
        for (int k = 0; k < 4; k++) {
          const uint32_t pick = rng() % 16;
          if (pick == 0)
            g.c[i][k] = special[rng() % (sizeof(special) / sizeof(special[0]))];
          else if (pick == 1)
            g.c[i][k] = float(int(rng() % 41) - 20) + 0.5f;  // exact halves at inv 1, w 1
          else
            g.c[i][k] = float((double(rng()) / 4294967296.0 - 0.5) * 2 * range);
        }
      SCOPED_TRACE(testing::Message() << level.name << " iteration " << iter);
      static Out ref, got;
      Run(ZarvoCompGen2QuantiseGroup, g, w, inv, &ref);
      Run(dsp.quantise, g, w, inv, &got);
      ASSERT_EQ(memcmp(&ref, &got, sizeof(Out)), 0);
      // Rounding again from the kept scaled values (position 0 holding anything) gives the same
      // levels and masks, plain and vector, with nothing written beyond them.
      static Out again[2];
      for (int v = 0; v < 2; v++) {
        memset(&again[v], 0xA5, sizeof(Out));
        memcpy(again[v].scaled, ref.scaled, sizeof(ref.scaled));
        for (int k = 0; k < 4; k++) again[v].scaled[k][0] = special[rng() % (sizeof(special) / sizeof(special[0]))];
        for (int k = 0; k < 4; k++)
          (v ? dsp.levels : ZarvoCompGen2QuantiseScaled)(again[v].levels[k], &again[v].nonZero[k],
                                                         again[v].scaled[k], inv);
        ASSERT_EQ(memcmp(again[v].levels, ref.levels, sizeof(ref.levels)), 0) << (v ? "vector" : "plain");
        ASSERT_EQ(memcmp(again[v].nonZero, ref.nonZero, sizeof(ref.nonZero)), 0) << (v ? "vector" : "plain");
        for (int i = 0; i < 16; i++)
          ASSERT_TRUE(again[v].guardA[i] == int32_t(0xA5A5A5A5) && again[v].guardB[i] == int32_t(0xA5A5A5A5) &&
                      again[v].guardD[i] == int32_t(0xA5A5A5A5));
      }
      for (int i = 0; i < 16; i++)
        ASSERT_TRUE(got.guardA[i] == int32_t(0xA5A5A5A5) && got.guardB[i] == int32_t(0xA5A5A5A5) &&
                    got.guardC[i] == int32_t(0xA5A5A5A5) && got.guardD[i] == int32_t(0xA5A5A5A5));
      checked++;
    }
  }
  EXPECT_GT(checked, 0);
  // Known values of the plain entry: halves away from zero and the clamp.
  ZarvoCompGen2Group g = {};
  float w[64];
  for (int r = 0; r < 64; r++) w[r] = 1;
  const int r1 = ZarvoCompGen2Zigzag[1], r2 = ZarvoCompGen2Zigzag[2], r3 = ZarvoCompGen2Zigzag[3];
  g.c[r1][0] = 2.5f;
  g.c[r2][0] = -2.5f;
  g.c[r3][0] = 5000;
  Out o;
  Run(ZarvoCompGen2QuantiseGroup, g, w, 1.0, &o);
  EXPECT_EQ(o.levels[0][1], 3);
  EXPECT_EQ(o.levels[0][2], -3);
  EXPECT_EQ(o.levels[0][3], 1025);
  EXPECT_EQ(o.nonZero[0], 0xEull);
  EXPECT_EQ(o.nonZero[1], 0ull);
}

// The trellis of both run sets: the same kept positions and tops as the plain entry on random
// candidate lists with tied costs (whole-bit drops), tiny negative drops, runs of seven and more,
// position 63, huge and non-finite drop sums.
TEST(Gen2EncKernels, TrellisEqualsPlainAtEveryLevel)
{
  const uint32_t have = ZarvoDetectCpuFeatures(0, 0);
  ZarvoCompGen2RunCosts costs;
  ZarvoCompGen2InitRunCosts(&costs);
  std::mt19937 rng(2812);
  int checked = 0, coded = 0;
  for (const Level &level : kLevels) {
    if ((have & level.features) != level.features) continue;
    ZarvoCompGen2CostDsp dsp;
    ZarvoCompGen2CostDspInit(&dsp, level.features);
    for (int iter = 0; iter < 20000; iter++) {
      ZarvoCompGen2Candidates t;
      const int kind = iter % 5;
      uint64_t positions = kind == 4 ? ~uint64_t(1) : (uint64_t(rng()) << 32 | rng()) & (uint64_t(rng()) << 32 | rng());
      if (kind == 3) positions &= 0xFFull << (rng() % 56);
      positions &= ~uint64_t(1);
      int n = 0, big = 0;
      double sum = 0;
      t.above[0][0] = t.above[0][1] = 0;
      for (int p = 63; p >= 1; p--) {
        if (!(positions >> p & 1)) continue;
        t.pos[n] = p;
        const int cls = rng() % 4 ? 1 : 1 + int(rng() % 12);
        t.cls[n] = cls;
        t.levelBits[n] = cls < 4 ? cls + 1 : 2 * cls - 2;
        t.reach[n] = big;
        if (cls > 1) big = n;
        double drop = double(rng() % 12);
        if (kind == 1) drop = double(rng() % 1000) / 64 - (rng() % 8 == 0 ? 1e-13 : 0);
        if (kind == 2 && rng() % 16 == 0)
          drop = rng() % 3 == 0 ? std::numeric_limits<double>::infinity()
                 : rng() % 2    ? std::nan("")
                                : 1e300;
        sum += drop;
        n++;
        t.above[n][0] = t.above[n][1] = sum;
      }
      t.reach[n] = big;
      t.pos[n] = 0;
      t.cls[n] = 0;
      t.levelBits[n] = 0;
      t.n = n + 1;
      int topRef[2], topGot[2];
      uint64_t keptRef[2], keptGot[2];
      ZarvoCompGen2TrellisPair(&t, &costs, topRef, keptRef);
      dsp.trellis(&t, &costs, topGot, keptGot);
      for (int s = 0; s < 2; s++) {
        ASSERT_EQ(keptGot[s], keptRef[s]) << level.name << " iteration " << iter << " set " << s;
        ASSERT_EQ(topGot[s], topRef[s]) << level.name << " iteration " << iter << " set " << s;
        coded += keptRef[s] != 0;
      }
      checked++;
    }
  }
  EXPECT_GT(checked, 0);
  EXPECT_GT(coded, checked / 4);
  // Worked by hand: one level of magnitude 1 at position 1 (2 bits) is coded by set s only when
  // its drop cost exceeds end of block + its bits + a run of 0.
  for (int s = 0; s < 2; s++) {
    const double edge = costs.bits[s][64] + 2 + costs.bits[s][0];
    for (double drop : {edge, std::nextafter(edge, 1e9)}) {
      ZarvoCompGen2Candidates t = {};
      t.n = 2;
      t.pos[0] = 1;
      t.cls[0] = 1;
      t.levelBits[0] = 2;
      t.above[1][0] = t.above[1][1] = drop;
      int top[2];
      uint64_t kept[2];
      ZarvoCompGen2TrellisPair(&t, &costs, top, kept);
      EXPECT_EQ(kept[s], drop > edge ? 2u : 0u) << "set " << s;
      EXPECT_EQ(top[s], drop > edge ? 1 : 0) << "set " << s;
    }
  }
}

// The motion-search kernels of every size class and level against the plain table's, on planes
// of each kind: luma at all four half-pel parities, chroma at all sixteen quarter-pel fractions.
// Without a bound the sums are equal; with a bound a luma kernel returns the whole sum or a
// partial one past the bound, and then the whole sum is past it too (the candidate loses either
// way), and a chroma kernel returns the plain kernel's partial sum; the 16x16 class's kernel of
// both chroma planes returns each plane's whole sum.
TEST(Gen2EncKernels, SearchKernelsEqualPlainAtEveryLevel)
{
  const uint32_t have = ZarvoDetectCpuFeatures(0, 0);
  constexpr int kPlane = 96, kRows = 80;
  std::mt19937 rng(2718);
  static uint8_t src[kPlane * kRows], ref[kPlane * kRows], half[3][kPlane * kRows];
  const uint8_t *const halfPel[3] = {half[0], half[1], half[2]};
  ZarvoCompGen2Kernels plain;
  ZarvoCompGen2SelectKernels(&plain, 0);
  int checked = 0, stopped = 0, chromaStopped = 0, pairs = 0, transforms = 0;
  for (const Level &level : kLevels) {
    if ((have & level.features) != level.features) continue;
    static ZarvoCompGen2Kernels k;
    ZarvoCompGen2SelectKernels(&k, level.features);
    for (int iter = 0; iter < 600; iter++) {
      const int kind = iter % 4;
      // The half-pel planes first: each fill draws the source again, the last one with ref.
      for (int h = 0; h < 3; h++) Fill(rng, kind, src, half[h], kPlane * kRows);
      Fill(rng, kind, src, ref, kPlane * kRows);
      if (kind == 1 || kind == 3)
        for (int h = 0; h < 3; h++)
          for (int i = 0; i < kPlane * kRows; i++)
            half[h][i] = uint8_t(std::min(255, std::max(0, int(src[i]) + int(rng() % 5) - 2)));
      // Area at (x, y) of the source; prediction at half-pel (2 ax + dx, 2 ay + dy).
      const int32_t ax = int32_t(rng() % 24), ay = int32_t(rng() % 24);
      const int32_t px = 2 * int32_t(rng() % 24) + int32_t(rng() % 2), py = 2 * int32_t(rng() % 24) + int32_t(rng() % 2);
      const uint8_t *at = src + ay * kPlane + ax;
      for (int cls = 0; cls < 3; cls++)
        for (int half2 = 0; half2 < 2; half2++) {
          SCOPED_TRACE(testing::Message() << level.name << " iteration " << iter << " class " << cls
                                          << (half2 ? " half-pel" : " whole-pel"));
          const ZarvoCompLumaCostFn fast = half2 ? k.halfPel[cls] : k.wholePel[cls];
          const ZarvoCompLumaCostFn ref0 = half2 ? plain.halfPel[cls] : plain.wholePel[cls];
          const float whole = ref0(&plain.dsp, at, halfPel, ref, px, py, kPlane, nullptr);
          ASSERT_EQ(whole, fast(&k.dsp, at, halfPel, ref, px, py, kPlane, nullptr));
          // The half-pel kernel against the transformed source: the fast kernel's results, bound
          // or not.
          // The same for the whole-pel kernel against the packed source rows.
          const ZarvoCompTransformedCostFn transformed = half2 ? k.halfPelTransformed[cls] : k.wholePelPacked[cls];
          static ZarvoCompGen2SourceTransform t;
          if (transformed) {
            if (half2) k.sourceTransform(&t, at, kPlane, cls == 0 ? 1 : cls == 1 ? 4 : 2);
            else ZarvoCompGen2PackSourceRows(&t, at, kPlane, cls == 0 ? 16 : 32, cls == 1 ? 32 : 16);
            ASSERT_EQ(whole, transformed(&t, halfPel, ref, px, py, kPlane, nullptr));
            transforms++;
          }
          // Bounds around the whole cost, with the scales the search uses.
          for (int b = 0; b < 6; b++) {
            const ZarvoCompGen2Bound bound = BoundAround(rng, b, whole);
            const float got = fast(&k.dsp, at, halfPel, ref, px, py, kPlane, &bound);
            if (transformed) {
              ASSERT_EQ(got, transformed(&t, halfPel, ref, px, py, kPlane, &bound));
            }
            if (got != whole) {
              ASSERT_TRUE(ZarvoCompGen2Beyond(&bound, got)) << got << " vs " << whole;
              ASSERT_TRUE(ZarvoCompGen2Beyond(&bound, whole));
              ASSERT_LE(got, whole);
              stopped++;
            }
          }
          checked++;
        }
      // Chroma at all sixteen fractions: with a bound the same partial sum as the plain kernel
      // (which stops after each piece in raster order once the bound is reached).
      const int32_t rx = int32_t(rng() % 40), ry = int32_t(rng() % 40);
      for (int cls = 0; cls < 3; cls++)
        for (int f = 0; f < 16; f++) {
          SCOPED_TRACE(testing::Message() << level.name << " iteration " << iter << " class " << cls
                                          << " chroma fraction " << f / 4 << "," << f % 4);
          const int32_t x = 4 * rx + f / 4, y = 4 * ry + f % 4;
          const float whole = plain.chroma[cls](&plain.dsp, at, ref, x, y, kPlane, nullptr);
          ASSERT_EQ(whole, k.chroma[cls](&k.dsp, at, ref, x, y, kPlane, nullptr));
          for (int b = 0; b < 6; b++) {
            const ZarvoCompGen2Bound bound = BoundAround(rng, b, whole);
            const float want = plain.chroma[cls](&plain.dsp, at, ref, x, y, kPlane, &bound);
            ASSERT_EQ(want, k.chroma[cls](&k.dsp, at, ref, x, y, kPlane, &bound));
            chromaStopped += want != whole;
          }
          // Both chroma planes at once (the second plane's area and reference elsewhere): each
          // plane's whole sum.
          if (cls == 0 && k.chromaPair) {
            const uint8_t *at2 = half[1] + (ay + 1) * kPlane + ax + 3;
            uint32_t sums[2] = {~0u, ~0u};
            ZarvoCompGen2ChromaPlanes planes{{at, at2}, {ref, half[2]}, kPlane, {}};
            ZarvoCompGen2PairSourceRows(&planes);
            k.chromaPair(&planes, x, y, sums);
            ASSERT_EQ(float(sums[0]), whole);
            ASSERT_EQ(float(sums[1]), plain.chroma[0](&plain.dsp, at2, half[2], x, y, kPlane, nullptr));
            pairs++;
          }
        }
    }
  }
  EXPECT_GT(checked, 0);
  if (checked) {
    EXPECT_GT(stopped, 0);
    EXPECT_GT(chromaStopped, 0);
  }
  if (have & ZCPU_SSE2) {
    EXPECT_GT(pairs, 0);
  }
  if (have & ZCPU_SSSE3) {
    EXPECT_GT(transforms, 0);
  }
}

// The half-pel kernels against a transformed source where the Hadamard coefficients are largest:
// 0/255 patterns of the transform's own basis (every coefficient of a source and of its
// difference with an inverted prediction at the limit of the 16-bit stages), against the plain
// kernel at every class and half-pel parity.
TEST(Gen2EncKernels, TransformedSourceHoldsTheLargestCoefficients)
{
  const uint32_t have = ZarvoDetectCpuFeatures(0, 0);
  if (!(have & ZCPU_SSSE3)) GTEST_SKIP() << "no SSSE3";
  constexpr int kPlane = 64, kRows = 48;
  static uint8_t src[kPlane * kRows], ref[kPlane * kRows], half[3][kPlane * kRows];
  const uint8_t *const halfPel[3] = {half[0], half[1], half[2]};
  ZarvoCompGen2Kernels plain, k;
  ZarvoCompGen2SelectKernels(&plain, 0);
  ZarvoCompGen2SelectKernels(&k, ZCPU_SSE2 | ZCPU_SSSE3);
  ASSERT_TRUE(k.sourceTransform);
  static ZarvoCompGen2SourceTransform t;
  int largest = 0;
  // Basis pattern (u, v): the sign of sample (x, y) is the parity of popcount(x & u) + popcount(y & v).
  for (int u = 0; u < 8; u++)
    for (int v = 0; v < 8; v++)
      for (int invert = 0; invert < 2; invert++) {
        for (int y = 0; y < kRows; y++)
          for (int x = 0; x < kPlane; x++) {
            const int odd = (__builtin_popcount(x & u) + __builtin_popcount(y & v)) & 1;
            const uint8_t s = odd ? 0 : 255;
            src[y * kPlane + x] = s;
            ref[y * kPlane + x] = invert ? uint8_t(255 - s) : s;
            for (int h = 0; h < 3; h++) half[h][y * kPlane + x] = uint8_t(255 - ref[y * kPlane + x]);
          }
        for (int cls = 0; cls < 3; cls++) {
          k.sourceTransform(&t, src, kPlane, cls == 0 ? 1 : cls == 1 ? 4 : 2);
          for (int parity = 0; parity < 4; parity++) {
            SCOPED_TRACE(testing::Message() << "pattern " << u << "," << v << " inverted " << invert << " class "
                                            << cls << " parity " << parity);
            const int32_t x = parity & 1, y = parity >> 1;
            const float want = plain.halfPel[cls](&plain.dsp, src, halfPel, ref, x, y, kPlane, nullptr);
            ASSERT_EQ(want, k.halfPelTransformed[cls](&t, halfPel, ref, x, y, kPlane, nullptr));
            // An inverted pattern against the reference leaves one coefficient of 64 x 255 an area.
            largest += want == 0.125f * 16320.0f * 4.0f * float(cls == 0 ? 1 : cls == 1 ? 4 : 2);
          }
        }
      }
  EXPECT_GT(largest, 0);
}

// A block of one level: the short walk takes the general walk's choices for every position,
// level length and drop cost, ties at the edge of coding, NaN and infinite costs included.
TEST(Gen2EncKernels, TrellisOfOneLevelEqualsTheWalk)
{
  ZarvoCompGen2RunCosts costs;
  ZarvoCompGen2InitRunCosts(&costs);
  std::mt19937 rng(2813);
  int coded = 0, checked = 0;
  for (int p = 1; p <= 63; p++)
    for (int cls = 1; cls <= 12; cls++) {
      std::vector<double> drops = {0, -1, 1e300, std::numeric_limits<double>::infinity(),
                                   -std::numeric_limits<double>::infinity(), std::nan("")};
      for (int s = 0; s < 2; s++) {
        // The edge where coding starts, the value just above it (run from position 0 or, at
        // position 63, no end-of-block code for the level itself).
        const double edge = (p == 63 ? 0 : costs.bits[s][64]) + (cls < 4 ? cls + 1 : 2 * cls - 2) +
                            costs.bits[s][p - 1] - costs.bits[s][64];
        drops.push_back(edge);
        drops.push_back(std::nextafter(edge, 1e9));
      }
      for (int i = 0; i < 12; i++) drops.push_back(double(rng() % 4000) / 64 - 8);
      for (double drop : drops) {
        ZarvoCompGen2Candidates t = {};
        t.n = 2;
        t.pos[0] = p;
        t.cls[0] = cls;
        t.levelBits[0] = cls < 4 ? cls + 1 : 2 * cls - 2;
        t.above[1][0] = t.above[1][1] = drop;
        int topRef[2], topGot[2] = {-5, -5};
        uint64_t keptRef[2], keptGot[2] = {7, 7};
        ZarvoCompGen2TrellisPair(&t, &costs, topRef, keptRef);
        ZarvoCompGen2TrellisOne(&t, &costs, topGot, keptGot);
        for (int s = 0; s < 2; s++) {
          ASSERT_EQ(keptGot[s], keptRef[s]) << "position " << p << " class " << cls << " drop " << drop;
          ASSERT_EQ(topGot[s], topRef[s]) << "position " << p << " class " << cls << " drop " << drop;
          coded += keptRef[s] != 0;
        }
        checked++;
      }
    }
  EXPECT_GT(coded, checked / 4);
  EXPECT_LT(coded, 2 * checked - checked / 4);
}

// The table picks the SSSE3 Hadamard only when the feature word has SSSE3, the vector quantiser
// only with SSE2.
TEST(Gen2EncKernels, SelectionFollowsTheFeatureWord)
{
  ZarvoCompGen2Kernels k;
  ZarvoCompGen2SelectKernels(&k, 0);
  EXPECT_EQ(k.dsp.quantise, &ZarvoCompGen2QuantiseGroup);
  EXPECT_EQ(k.dsp.levels, &ZarvoCompGen2QuantiseScaled);
  EXPECT_EQ(k.dsp.trellis, &ZarvoCompGen2TrellisPair);
  EXPECT_EQ(k.chromaPair, nullptr);
  ZarvoCompGen2SelectKernels(&k, ZCPU_SSE2);
  EXPECT_EQ(k.chromaPair, ZarvoCompGen2ChromaPairSse2);
  EXPECT_EQ(k.dsp.trellis, &ZarvoCompGen2TrellisPairSse2);
  EXPECT_EQ(k.dsp.hadamard, &ZarvoCompGen2Hadamard);
  EXPECT_NE(k.dsp.quantise, &ZarvoCompGen2QuantiseGroup);
  EXPECT_NE(k.dsp.levels, &ZarvoCompGen2QuantiseScaled);
  ZarvoCompGen2SelectKernels(&k, ZCPU_SSE2 | ZCPU_SSSE3);
  EXPECT_EQ(k.dsp.hadamard, &ZarvoCompGen2HadamardSsse3);
}

// Known values: a +-255 checkerboard has all its energy in one Hadamard coefficient.
TEST(Gen2EncKernels, HadamardOfKnownPatterns)
{
  uint8_t x[64], z[64] = {};
  for (int i = 0; i < 64; i++) x[i] = ((i >> 3) + i) & 1 ? 255 : 0;
  ZarvoCompGen2CostDsp dsp;
  for (const Level &level : kLevels) {
    if ((ZarvoDetectCpuFeatures(0, 0) & level.features) != level.features) continue;
    ZarvoCompGen2CostDspInit(&dsp, level.features);
    // Sum is 32 x 255 into DC, the same magnitude into the checkerboard coefficient.
    EXPECT_EQ(dsp.hadamard(x, 8, z, 8), 2u * 32u * 255u);
    EXPECT_EQ(ZarvoCompGen2Activity8(&dsp, x, 8), 32 * 255);
    EXPECT_EQ(dsp.hadamard(x, 8, x, 8), 0u);
  }
}

}  // namespace
