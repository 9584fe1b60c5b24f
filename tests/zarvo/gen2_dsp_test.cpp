// Generation-2 kernels, transforms and reconstruction routines against the worked numbers of the
// format, at every processor level, and the constant tables against the formulas they come from.
#include <gtest/gtest.h>
#include <algorithm>

#include <cmath>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "tests/zarvo/gen2_kernel_cases.h"
#include "zarvo/gen2/gen2_dsp.h"
#include "zarvo/gen2/gen2_recon.h"

namespace {

// Builds a fresh kernel table for one processor level at a time and passes it to body, so a
// capable machine tests the lower levels too. A level runs only if the processor has all of its
// feature bits; others are skipped without a failure, so a pass says nothing about them.
void ForEachLevel(const std::function<void(const ZarvoGen2Dsp &)> &body)
{
  const uint32_t have = ZarvoDetectCpuFeatures(0, 0);
  int count;
  const gen2cases::Level *levels = gen2cases::Levels(&count);
  for (int l = 0; l < count; l++) {
    if ((have & levels[l].features) != levels[l].features) continue;
    SCOPED_TRACE(levels[l].name);
    ZarvoGen2Dsp dsp;
    ZarvoGen2DspInit(&dsp, levels[l].features);
    body(dsp);
  }
}

// A reference area with room for the filters' reach on every side.
struct Plane {
  static constexpr int kPitch = 64;
  alignas(16) uint8_t px[64 * kPitch];
  // Both coordinates may run from -24 to 39. (0, 0) is byte 24 * 64 + 24 = 1560, 8 past a multiple
  // of 16, so a source pointer taken there is not 16-byte aligned although px is.
  uint8_t *at(int x, int y)
  {
    return px + (y + 24) * kPitch + x + 24;
  }
};

struct Out {
  alignas(16) uint8_t px[16 * 16];
};

// On a constant area a filter returns the constant only if its weights add up to one and its
// rounding adds no bias. The half kernels must fill all 256 bytes; the quarter kernels are checked
// on the top left 8x8 only.
TEST(Gen2Mc, FlatAreaPredictsItselfAtEveryPosition)
{
  static Plane p;
  memset(p.px, 100, sizeof(p.px));
  ForEachLevel([&](const ZarvoGen2Dsp &d) {
    for (int i = 0; i < 4; i++) {
      Out o;
      d.mcHalf[i](p.at(0, 0), o.px, Plane::kPitch, 16);
      for (uint8_t v : o.px) ASSERT_EQ(v, 100) << "half " << i;
    }
    for (int i = 0; i < 16; i++) {
      Out o;
      d.mcQuarter[i](p.at(0, 0), o.px, Plane::kPitch, 16);
      for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++) ASSERT_EQ(o.px[y * 16 + x], 100) << "quarter " << i;
    }
  });
}

TEST(Gen2Mc, HalfPelAcrossAStepAndAroundASpike)
{
  static Plane step, spike;
  for (int y = -24; y < 40; y++)
    for (int x = -24; x < 40; x++) {
      *step.at(x, y) = x >= 8 ? 255 : 0;
      *spike.at(x, y) = x == 8 ? 255 : 0;
    }
  ForEachLevel([&](const ZarvoGen2Dsp &d) {
    Out o;
    d.mcHalf[2](step.at(0, 0), o.px, Plane::kPitch, 16);
    // The output at x uses source columns x - 2 to x + 3. At x = 5 the last tap just reaches
    // column 8 and gives 8; at x = 6 the sum is not positive and ends at 0; at x = 9 the first tap
    // still lies on the dark column 7, which costs the same 8: 255 - 8 = 247.
    const int stepExpect[5] = {8, 0, 127, 255, 247};  // half positions 5|6 .. 9|10
    for (int y = 0; y < 16; y++)
      for (int k = 0; k < 5; k++) EXPECT_EQ(o.px[y * 16 + 5 + k], stepExpect[k]);
    d.mcHalf[2](spike.at(0, 0), o.px, Plane::kPitch, 16);
    const int spikeExpect[6] = {8, 0, 151, 151, 0, 8};  // half positions 5|6 .. 10|11
    for (int k = 0; k < 6; k++) EXPECT_EQ(o.px[5 + k], spikeExpect[k]);
    // The same numbers down a column with the vertical kernel.
    static Plane vstep;
    for (int y = -24; y < 40; y++)
      for (int x = -24; x < 40; x++) *vstep.at(x, y) = y >= 8 ? 255 : 0;
    d.mcHalf[1](vstep.at(0, 0), o.px, Plane::kPitch, 16);
    for (int k = 0; k < 5; k++) EXPECT_EQ(o.px[(5 + k) * 16 + 3], stepExpect[k]);
  });
}

// Each value is a mean of the four pixels, weighted by 4 - fx and fx across and by 4 - fy and fy
// down. For fx = fy = 1 that is (9 * 10 + 3 * 20 + 3 * 30 + 41 + 8) >> 4 = 18.
TEST(Gen2Mc, QuarterPelOnATwoByTwoSource)
{
  static Plane p;
  memset(p.px, 0, sizeof(p.px));
  *p.at(0, 0) = 10;
  *p.at(1, 0) = 20;
  *p.at(0, 1) = 30;
  *p.at(1, 1) = 41;
  const int expect[4][4] = {{10, 15, 20, 25}, {13, 18, 23, 28}, {15, 20, 25, 30}, {18, 23, 28, 33}};
  ForEachLevel([&](const ZarvoGen2Dsp &d) {
    for (int fx = 0; fx < 4; fx++)
      for (int fy = 0; fy < 4; fy++) {
        Out o;
        d.mcQuarter[fx * 4 + fy](p.at(0, 0), o.px, Plane::kPitch, 16);
        EXPECT_EQ(o.px[0], expect[fx][fy]) << fx << "," << fy;
      }
  });
}

// Input of one smoothing call: rows of DC words above, level with and below a pair of blocks. The
// pair is rows[1][1] and rows[1][2], the rest are neighbours. A word is eight times a pixel value,
// so 800 stands for 100. t limits how far a neighbour may differ and still be blended in.
struct SmoothCase {
  int16_t rows[3][4];
  int16_t t;
};

// The kernel writes to an aligned local buffer because out carries no alignment promise. Clearing
// it first gives defined bytes to the half that a single-block kernel does not own.
void RunSmooth(ZarvoSmoothFn fn, const SmoothCase &c, uint8_t out[8][16])
{
  alignas(16) uint8_t buf[8 * 16];
  alignas(16) int16_t t[8];
  for (int16_t &v : t) v = c.t;
  memset(buf, 0, sizeof(buf));
  fn(c.rows[0], c.rows[1], c.rows[2], t, buf, 16);
  memcpy(out, buf, sizeof(buf));
}

SmoothCase AllWords(int16_t w, int16_t t)
{
  SmoothCase c;
  for (auto &r : c.rows)
    for (int16_t &v : r) v = w;
  c.t = t;
  return c;
}

TEST(Gen2Smooth, FlatNeighbourhoodsAndZeroThreshold)
{
  ForEachLevel([&](const ZarvoGen2Dsp &d) {
    for (int16_t t : {0, 1, 256, 2040}) {
      uint8_t o[8][16];
      RunSmooth(d.smooth[3], AllWords(800, t), o);
      for (auto &r : o)
        for (uint8_t v : r) ASSERT_EQ(v, 100);
      RunSmooth(d.smoothLegacy[3], AllWords(800, t), o);
      for (auto &r : o)
        for (uint8_t v : r) ASSERT_EQ(v, 100);
    }
    // Threshold 0: nothing is close, the block stays flat at its own DC.
    SmoothCase c = AllWords(1312, 0);
    c.rows[1][1] = 803;
    uint8_t o[8][16];
    RunSmooth(d.smooth[1], c, o);
    for (auto &r : o)
      for (int x = 0; x < 8; x++) ASSERT_EQ(r[x], (803 + 4) >> 3);
  });
}

TEST(Gen2Smooth, IntegerProfilesOfTheWorkedExamples)
{
  ForEachLevel([&](const ZarvoGen2Dsp &d) {
    // Left neighbour 64 pixels higher.
    SmoothCase c = AllWords(800, 1000);
    // 1312 - 800 = 512 is below the threshold 1000, so the left word is blended in. Its 64 pixel
    // levels add 22 at the left edge of the middle rows, only 15 in the corner rows, and nothing
    // from column 6 on.
    c.rows[1][0] = 1312;
    uint8_t o[8][16];
    RunSmooth(d.smooth[1], c, o);
    const int edgeRows[8] = {15, 11, 7, 4, 2, 1, 0, 0}, midRows[8] = {22, 15, 10, 6, 3, 2, 0, 0};
    for (int x = 0; x < 8; x++) {
      EXPECT_EQ(o[0][x], 100 + edgeRows[x]);
      EXPECT_EQ(o[7][x], 100 + edgeRows[x]);
      EXPECT_EQ(o[3][x], 100 + midRows[x]);
      EXPECT_EQ(o[4][x], 100 + midRows[x]);
    }
    // Own word raised, every neighbour 800.
    c = AllWords(800, 1000);
    // smooth[2] fills columns 8 to 15. Of the 64 extra levels in the block's own word, 44 remain
    // at the centre and 23 in the corners, where the neighbours weigh more.
    c.rows[1][2] = 1312;
    RunSmooth(d.smooth[2], c, o);
    EXPECT_EQ(o[3][8 + 3], 144);
    EXPECT_EQ(o[4][8 + 4], 144);
    EXPECT_EQ(o[0][8], 123);
    EXPECT_EQ(o[7][15], 123);
    // A neighbour with a caller flag is never close and is replaced by the own value.
    for (int16_t t : {256, 4096, 8192}) {
      c = AllWords(800, t);
      // The word is 8192 + 1200 = 9392, which is 8592 away from 800 and so beyond even the largest
      // threshold tried, 8192. Without the flag, 1200 would count as close at 4096.
      c.rows[1][0] = 0x2000 + 800 + 400;
      RunSmooth(d.smooth[1], c, o);
      for (auto &r : o)
        for (int x = 0; x < 8; x++) ASSERT_EQ(r[x], 100);
    }
  });
}

// Entry 1 smooths the left block, entry 2 the right one and entry 3 both, so each half of the
// joint result must match its single kernel exactly. The generator is not restarted between
// levels, so each level sees different inputs.
TEST(Gen2Smooth, BothBlockKernelsEqualTheSingleOnes)
{
  std::mt19937 rng(5);
  static gen2cases::Io io;
  ForEachLevel([&](const ZarvoGen2Dsp &d) {
    for (int iter = 0; iter < 200; iter++) {
      gen2cases::PrepareSmooth(io, rng, iter & 1);
      SmoothCase c;
      memcpy(c.rows, io.words, sizeof(c.rows));
      c.t = io.threshold[0];
      for (int kind = 0; kind < 2; kind++) {
        const ZarvoSmoothFn *table = kind ? d.smoothLegacy : d.smooth;
        uint8_t both[8][16], left[8][16], right[8][16];
        RunSmooth(table[3], c, both);
        RunSmooth(table[1], c, left);
        RunSmooth(table[2], c, right);
        for (int y = 0; y < 8; y++) {
          ASSERT_EQ(memcmp(both[y], left[y], 8), 0);
          ASSERT_EQ(memcmp(both[y] + 8, right[y] + 8, 8), 0);
        }
      }
    }
  });
}

// The nine weights run row by row over the 3x3 neighbourhood. They total about 1/8 because a word
// is eight times a pixel; the small excess is harmless even at the top, where 2040 * 0.1250344 =
// 255.07.
TEST(Gen2Tables, FloatSmoothingWeightsSumToTheirCommonTotal)
{
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 8; x++) {
      double sum = 0;
      for (int k = 0; k < 9; k++) sum += ZarvoGen2SmoothWeights[y][x][k];
      EXPECT_NEAR(sum, 0.1250344, 2e-7) << y << "," << x;
    }
  // Mirror images: column 7 - x with left and right exchanged.
  EXPECT_EQ(ZarvoGen2SmoothWeights[1][6][2], ZarvoGen2SmoothWeights[1][1][0]);
  EXPECT_EQ(ZarvoGen2SmoothWeights[6][1][7], ZarvoGen2SmoothWeights[1][1][1]);
}

TEST(Gen2Tables, StepSizesAndMatricesFollowTheirFormulas)
{
  for (int q = 0; q < 37; q++)
    EXPECT_NEAR(ZarvoGen2T1024[q], 1024.0 * std::pow(2.0, q / 4.0), 0.51) << q;
  const uint16_t(*sets[3])[64] = {ZarvoGen2DequantLumaIntra, ZarvoGen2DequantChromaIntra,
                                  ZarvoGen2DequantInter};
  for (int s = 0; s < 3; s++)
    for (int k = 0; k < 4; k++) {
      EXPECT_EQ(sets[s][k][0], ZarvoGen2T1024[k]);
      for (int i = 0; i < 64; i++) {
        // Both sides are integers, and the rounding error in matrix 0 is multiplied by up to 1.68
        // at k = 3, so the tolerance has to be wider than for a single rounding.
        EXPECT_NEAR(sets[s][k][i], sets[s][0][i] * std::pow(2.0, k / 4.0), 2.5) << s << k << i;
        if (s > 0) {
          EXPECT_EQ(sets[s][k][i], sets[s][k][(i % 8) * 8 + i / 8]) << s << k << i;
        }
      }
    }
  static const int k1[64] = {10, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                             14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                             18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                             49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
  int k2[64];
  for (int i = 0; i < 64; i++) k2[i] = 99;
  const int k2top[4][4] = {{18, 18, 24, 47}, {18, 21, 26, 66}, {24, 26, 56, 99}, {47, 66, 99, 99}};
  for (int v = 0; v < 4; v++)
    for (int u = 0; u < 4; u++) k2[8 * v + u] = k2top[v][u];
  // Scale factors of an 8-point fast inverse DCT with prescaled input. They are 1 for k = 0 and
  // also for k = 4, as sqrt(2) * cos(pi / 4) = 1.
  auto a = [](int k) {
    return k == 0 ? 1.0 : std::sqrt(2.0) * std::cos(k * 3.14159265358979323846 / 16);
  };
  for (int v = 0; v < 8; v++)
    for (int u = 0; u < 8; u++) {
      const int i = 8 * v + u;
      // These matrices combine the transform's scaling with the quantiser. Dividing by the first
      // entry of k1 or k2 makes entry 0 equal to 0.125; luma entry 4 is 0.125 * 24 / 10 = 0.3.
      EXPECT_NEAR(ZarvoGen2LegacyLumaIntra[i], 0.125 * a(u) * a(v) * k1[i] / 10, 2e-6) << i;
      EXPECT_NEAR(ZarvoGen2LegacyChroma[i], 0.125 * a(u) * a(v) * k2[i] / 18, 2e-6) << i;
      EXPECT_EQ(ZarvoGen2LegacyLumaInter[i], ZarvoGen2LegacyLumaInter[8 * u + v]);
    }
}

TEST(Gen2Edges, MasksAndTheWorkedExamples)
{
  // Categories 3|3 and 0|0 are never filtered; 1 (left) | 3 (right) changes p0, q0 and q1.
  EXPECT_EQ(ZarvoGen2EdgeMasks[15], 0);
  EXPECT_EQ(ZarvoGen2EdgeMasks[0], 0);
  EXPECT_EQ(ZarvoGen2EdgeMasks[1 + 4 * 3], ZG2_EDGE_P0 | ZG2_EDGE_Q0 | ZG2_EDGE_Q1);
  EXPECT_EQ(ZarvoGen2EdgeMasks[10], ZG2_EDGE_P1 | ZG2_EDGE_P0 | ZG2_EDGE_Q0 | ZG2_EDGE_Q1);
  EXPECT_EQ(ZarvoGen2EdgeMasks[3], ZG2_EDGE_P0 | ZG2_EDGE_P1);
  ForEachLevel([&](const ZarvoGen2Dsp &d) {
    // p1 p0 | q0 q1 = 100 100 | 140 140 across a vertical edge: e = 40.
    alignas(16) uint8_t px[8 * 16];
    for (int y = 0; y < 8; y++)
      for (int x = 0; x < 16; x++) px[y * 16 + x] = x < 8 ? 100 : 140;
    // The pointer goes to q0, the first pixel right of the edge. The mask index is the left
    // category plus four times the right one.
    d.vEdge(1 + 4 * 3, px + 8, 16);
    for (int y = 0; y < 8; y++) {
      EXPECT_EQ(px[y * 16 + 6], 100);  // p1 untouched
      EXPECT_EQ(px[y * 16 + 7], 110);  // p0 + (40 + 2) >> 2
      EXPECT_EQ(px[y * 16 + 8], 130);
      EXPECT_EQ(px[y * 16 + 9], 135);  // q1 - (40 + 4) >> 3
    }
    // Clamping at the ends of the range, horizontal edge with different halves.
    alignas(16) uint8_t rows[4 * 16];
    for (int x = 0; x < 16; x++) {
      rows[x] = 0;
      rows[16 + x] = 0;
      rows[32 + x] = 255;
      rows[48 + x] = 255;
    }
    // Here the pointer goes to the row of p1, and each half of the 16 columns has its own mask
    // index. With e = 255 the outer rows move by (255 + 4) >> 3 = 32 and the inner ones by (255 +
    // 2) >> 2 = 64. Index 0 must leave columns 8 to 15 unchanged.
    d.hEdge(rows, 16, 10, 0);
    EXPECT_EQ(rows[0], 32);
    EXPECT_EQ(rows[16], 64);
    EXPECT_EQ(rows[32], 191);
    EXPECT_EQ(rows[48], 223);
    EXPECT_EQ(rows[8], 0);
    EXPECT_EQ(rows[32 + 8], 255);
  });
}

TEST(Gen2Idct, AdaptiveDcAndSingleCoefficientBlocks)
{
  ForEachLevel([&](const ZarvoGen2Dsp &d) {
    alignas(16) int16_t k[64] = {}, out[64];
    for (int dc : {-5, 0, 100, 2047, -1023}) {
      // The DC goes in with its rounding term added and three extra bits: 100 becomes 832 and
      // yields 13, -5 becomes -8 and yields -1. The shift rounds down, not towards zero, and every
      // form must agree on a DC-only block.
      k[0] = int16_t((dc + 4) * 8);
      for (int form = 0; form < ZARVO_IDCT_FORMS; form++) {
        d.idct[form](k, out, 8);
        for (int16_t v : out) ASSERT_EQ(v, (dc + 4) >> 3) << dc << " form " << form;
      }
    }
    k[0] = 0;
    // The adaptive transform takes its coefficients transposed, with u selecting the group of
    // eight. A lone u = 1 term must therefore vary along a row and repeat down each column.
    k[8] = 500;  // u = 1, v = 0
    d.idct[ZARVO_IDCT_REDUCED](k, out, 8);
    bool varies = false;
    for (int y = 0; y < 8; y++)
      for (int x = 0; x < 8; x++) {
        ASSERT_EQ(out[y * 8 + x], out[x]);
        varies |= out[x] != out[0];
      }
    EXPECT_TRUE(varies);
  });
}

// The form the decoder picks for a block's last position gives the full transform's values and
// sums for every block with that last position, extremes included, at every level.
TEST(Gen2Idct, EachBlockGetsAFormEqualToTheFullTransform)
{
  ZarvoGen2Dsp plain;
  ZarvoGen2DspInitPlain(&plain);
  std::mt19937 rng(2711);
  ForEachLevel([&](const ZarvoGen2Dsp &d) {
    for (int last = 0; last < 64; last++)
      for (int round = 0; round < 40; round++) {
        alignas(16) int16_t k[64] = {}, want[64], got[64];
        for (int p = 0; p <= last; p++) {
          // A quarter of the coefficients are 16-bit extremes, so that any wrapping or saturation
          // inside the vector kernels has to match the plain code. A quarter are zero and the rest
          // lie in -2048..2047.
          const int r = int(rng() % 8);
          k[ZarvoGen2AdaptiveScan[p]] = int16_t(r == 0   ? -32768
                                                : r == 1 ? 32767
                                                : r < 4  ? 0
                                                         : int(rng() % 4096) - 2048);
        }
        // The form depends on the last scan position alone, so it must allow for a non-zero value
        // at every position up to it.
        const int form = ZarvoGen2IdctForm(last);
        plain.idct[ZARVO_IDCT_FULL](k, want, 8);
        d.idct[form](k, got, 8);
        ASSERT_EQ(0, memcmp(want, got, sizeof(want))) << "last " << last << " form " << form;
        alignas(16) uint8_t base[8 * 8], sum[8 * 8], wantSum[8 * 8];
        for (uint8_t &v : base) v = uint8_t(rng());
        memcpy(sum, base, sizeof(sum));
        memcpy(wantSum, base, sizeof(sum));
        plain.idctAdd[ZARVO_IDCT_FULL](k, wantSum, 8);
        d.idctAdd[form](k, sum, 8);
        ASSERT_EQ(0, memcmp(wantSum, sum, sizeof(sum))) << "last " << last << " form " << form;
      }
  });
}

TEST(Gen2Idct, LegacyBlocks)
{
  ForEachLevel([&](const ZarvoGen2Dsp &d) {
    static int32_t levels[4 * 64];
    memset(levels, 0, sizeof(levels));
    // Legacy levels are stored in row order: u = 1 is index 1 here, but index 8 for the adaptive
    // transform.
    levels[64 + 1] = 5;    // block 1: u = 1
    levels[128 + 8] = -7;  // block 2: v = 1
    // Block 0 has neither levels nor DC and must come out as zero. Block 3 has DC only: -4100 / 8
    // = -512.5, stored as -512.
    const float dc[4] = {0.0f, 0.0f, 0.0f, -4100.0f};
    int16_t out[4 * 64];
    d.legacyIdct(levels, dc, ZarvoGen2LegacyLumaIntra, ZarvoGen2LegacyAcScale[3], out);
    for (int i = 0; i < 64; i++) {
      ASSERT_EQ(out[i], 0);
      ASSERT_EQ(out[192 + i], -512);
      ASSERT_EQ(out[64 + i], out[64 + i % 8]) << "equal down every column";
      ASSERT_EQ(out[128 + i], out[128 + (i / 8) * 8]) << "equal along every row";
    }
    EXPECT_NE(out[64 + 0], out[64 + 7]);
    EXPECT_NE(out[128 + 0], out[128 + 56]);
  });
}

TEST(Gen2Idct, StoresClampAndWrap)
{
  ForEachLevel([&](const ZarvoGen2Dsp &d) {
    alignas(16) int16_t v[16 * 8];
    alignas(16) uint8_t pred[16 * 8], out[16 * 8];
    for (int i = 0; i < 16 * 8; i++) {
      v[i] = int16_t(i & 1 ? 300 : -300);
      pred[i] = i & 1 ? 200 : 100;
    }
    d.add16(out, 16, pred, 16, v, 16, 8);
    for (int i = 0; i < 16 * 8; i++) ASSERT_EQ(out[i], i & 1 ? 255 : 0);
    // The addition is done in 16 bits before the clamp: 32767 + 10 becomes -32759 and ends at 0.
    // put16 adds nothing, so the same word ends at 255.
    v[0] = 32767;  // the sum wraps to a negative value
    pred[0] = 10;
    d.add16(out, 16, pred, 16, v, 16, 1);
    EXPECT_EQ(out[0], 0);
    d.put16(out, 16, v, 16, 8);
    EXPECT_EQ(out[0], 255);
    EXPECT_EQ(out[2], 0);
  });
}

TEST(Gen2Recon, ClampsOfVectorPositions)
{
  // Odd and even positions have separate ranges and a clamped value keeps its parity. For the
  // limit 1280, even ones stay in 0..1248 (1280 - 32) and odd ones in 5..1243 (1280 - 37).
  EXPECT_EQ(ZarvoGen2ClampByParity(3, 1280), 5);
  EXPECT_EQ(ZarvoGen2ClampByParity(4, 1280), 4);
  EXPECT_EQ(ZarvoGen2ClampByParity(1300, 1280), 1248);
  EXPECT_EQ(ZarvoGen2ClampByParity(1301, 1280), 1243);
  EXPECT_EQ(ZarvoGen2ClampByParity(-6, 1280), 0);
  EXPECT_EQ(ZarvoGen2ClampByParity(-7, 1280), 5);
  // The older clamp compares as unsigned: negative even positions go to the far end.
  EXPECT_EQ(ZarvoGen2ClampOld(-2, 1280), 1248);
  // Odd positions outside the range become even here, 4 or 1238. Since 1241 passes and 1243 drops
  // to 1238, the replacement is not the largest value let through.
  EXPECT_EQ(ZarvoGen2ClampOld(1, 1280), 4);
  EXPECT_EQ(ZarvoGen2ClampOld(-1, 1280), 1238);
  EXPECT_EQ(ZarvoGen2ClampOld(1243, 1280), 1238);
  EXPECT_EQ(ZarvoGen2ClampOld(1241, 1280), 1241);
  // A picture 16 rows high (limit 32) has no odd range: odd rows stay at the top of the plane,
  // where the six-tap filter's reach stays inside rows -2..20.
  for (int32_t y : {-9, 1, 3, 5, 7, 11, 31, 1001}) {
    // The upper odd bound would be 32 - 37 = -5, below the lower bound 5, so the lower bound has
    // to win for every odd row.
    EXPECT_EQ(ZarvoGen2ClampByParity(y, 32), 5) << y;
    EXPECT_EQ(ZarvoGen2ClampOld(y, 32), 4) << y;
  }
  EXPECT_EQ(ZarvoGen2ClampByParity(8, 32), 0);
  EXPECT_EQ(ZarvoGen2ClampOld(8, 32), 0);
}

// Selection may run again while another thread predicts. The table entries are atomics, so a
// reader gets a whole function pointer at any moment, and repeated selection must settle on the
// same kernels, or the block predicted before the threads start would no longer match.
TEST(Gen2Recon, KernelSelectionFromManyThreadsKeepsTheTables)
{
  ZarvoGen2SelectMcKernels();
  ZarvoMcFn before[4];
  for (int i = 0; i < 4; i++) before[i] = ZarvoMcHalfTable[i].load();
  static Plane p;
  for (int i = 0; i < int(sizeof(p.px)); i++) p.px[i] = uint8_t(i * 37);
  Out expect;
  ZarvoGen2MotionHpel(expect.px, p.at(0, 0), 3, 5, 16, Plane::kPitch);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++)
    threads.emplace_back([] {
      for (int i = 0; i < 2000; i++) ZarvoGen2SelectMcKernels();
    });
  for (int i = 0; i < 2000; i++) {
    Out o;
    ZarvoGen2MotionHpel(o.px, p.at(0, 0), 3, 5, 16, Plane::kPitch);
    ASSERT_EQ(memcmp(o.px, expect.px, sizeof(o.px)), 0);
  }
  for (auto &t : threads) t.join();
  for (int i = 0; i < 4; i++) EXPECT_EQ(ZarvoMcHalfTable[i].load(), before[i]);
}

// A DC sum is not the exact sum of the pixels: each column of eight goes through three rounds of
// rounded pairwise averages, and the eight results are added. A flat block of 100 gives 8 * 100 =
// 800.
TEST(Gen2Recon, DcSumsAreRoundedAverageTrees)
{
  alignas(16) uint8_t area[8 * 32];
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 32; x++) area[y * 32 + x] = uint8_t(x < 8 ? 100 : y == 0 ? 1 : x * 7);
  uint32_t s[4];
  ZarvoGen2SelectMcKernels();
  ZarvoGen2DcSums32(s, area, 32);
  EXPECT_EQ(s[0], 800u);
  uint32_t one;
  ZarvoGen2DcSum8(&one, area + 8, 32);
  EXPECT_EQ(one, s[1]);
  // Column 8: rows 1, 56 x7 -> avg(avg(avg(1,56),56),56) by the tree.
  int expect = 0;
  for (int x = 8; x < 16; x++) {
    // For column 8, r is 56: avg(1, 56) = 29, avg(29, 56) = 43, avg(43, 56) = 50, while the true
    // mean is about 49. The order of averaging therefore matters.
    auto avg = [](int a, int b) { return (a + b + 1) >> 1; };
    int r = x * 7;
    expect += avg(avg(avg(1, r), avg(r, r)), avg(avg(r, r), avg(r, r)));
  }
  EXPECT_EQ(int(s[1]), expect);
}

TEST(Gen2Recon, PutOfFlatQuarterAndSecondDestination)
{
  ZarvoGen2SelectMcKernels();
  alignas(16) uint8_t dst[16 * 16], dst2[16 * 16];
  alignas(16) int16_t coef[4 * 64] = {};
  const int32_t dc[4] = {100, 100, 100, 100};
  memset(dst, 0, sizeof(dst));
  memset(dst2, 0, sizeof(dst2));
  // With no levels and four equal words, smoothing changes nothing and each pixel is (100 + 4) >>
  // 3 = 13.
  ZarvoGen2InverseTransformPut(dst, coef, dc, 16, 0, dst2, 16);
  for (int i = 0; i < 256; i++) {
    ASSERT_EQ(dst[i], 13);
    ASSERT_EQ(dst2[i], 13);
  }
  // Three blocks with levels: the second destination is left alone.
  memset(coef, 0, sizeof(coef));
  memset(dst2, 77, sizeof(dst2));
  for (int b = 0; b < 3; b++) coef[64 * b + 8] = 40;
  // The argument packs one last position per block, block 0 in the lowest byte; a zero byte means
  // no levels.
  ZarvoGen2InverseTransformPut(dst, coef, dc, 16, 0x00010101u, dst2, 16);
  for (uint8_t v : dst2) ASSERT_EQ(v, 77);
  // Block 3 has no levels and its neighbours' markers are never close: it stays flat.
  for (int y = 8; y < 16; y++)
    for (int x = 8; x < 16; x++) ASSERT_EQ(dst[y * 16 + x], 13);
}

// Both destinations equal the transform's samples smoothed by the kernels themselves, the first
// with the threshold 256 and the second (quarters with at most two blocks carrying levels) with
// the threshold 0, for equal DC values, values just within and just beyond 256 of each other, and
// values at and beyond the ends of the 13-bit field (negative, above 2040, flag bits set).
TEST(Gen2Recon, DestinationsEqualTheKernelsSmoothing)
{
  ZarvoGen2SelectMcKernels();
  // 500 differs from 755 and 245 by 255 and from 756 and 244 by 256, the two sides of the
  // threshold. 70000 does not fit in 16 bits; the reference cuts its word to 4464, and the routine
  // has to agree.
  const int32_t dcCases[][4] = {{100, 100, 100, 100}, {0, 2047, 2040, 2043},
                                {-5, -8, 8191, 8188},  {0x2000 + 800, 0x1FFF, 0x3FFF, -8192},
                                {300, 70000, -70000, 4}, {500, 500, 755, 245},
                                {500, 500, 756, 244},  {500, 756, 500, 500},
                                {0x1F00, 0x1F00, 0x2000 - 0x100, 0x2000 + 0x1F00},
                                {-32768 + 100, 100, 100, 0x2000 - 32768},
                                {0x2000 - 255, 0x2000 + 255, 0x2000 - 1, 0x2000 - 256}};
  const uint32_t lastCases[] = {0, 0x00000001u, 0x00000a00u, 0x00010000u, 0x3f000000u,
                                0x00000201u, 0x01000100u, 0x0a010000u, 0x00000c0cu, 0x01010100u,
                                0x0a0a000au};
  for (const auto &dc : dcCases)
    for (uint32_t last : lastCases) {
      alignas(16) int16_t coef[4 * 64] = {}, copy[4 * 64];
      for (int b = 0; b < 4; b++)
        if ((last >> (8 * b)) & 0xFF)
          for (int i = 1; i < 64; i += 7) coef[64 * b + i] = int16_t(40 * (i % 5) - 70);
      memcpy(copy, coef, sizeof(coef));
      // Rows are 32 bytes apart for 16 pixels, so the right half of each row is a guard that must
      // keep its fill value.
      alignas(16) uint8_t dst[16 * 32], dst2[16 * 32], expect[16 * 16];
      memset(dst, 9, sizeof(dst));
      memset(dst2, 201, sizeof(dst2));
      ZarvoGen2InverseTransformPut(dst, coef, dc, 32, last, dst2, 32);
      // The reference: the first destination before its own smoothing, smoothed with t = 0.
      alignas(16) uint8_t plain[16 * 16];
      memset(plain, 9, sizeof(plain));
      for (int b = 0; b < 4; b++) copy[64 * b] = int16_t(uint16_t(uint32_t(dc[b] + 4) << 3));
      // Without levels no transform is needed: flat becomes 15 and the kernels below overwrite all
      // 256 pixels, the 9s included.
      if (last != 0) {
        alignas(16) int16_t area[16 * 16];
        ZarvoGen2TransformQuarter(area, copy, last);
        for (int i = 0; i < 256; i++) plain[i] = uint8_t(std::min(255, std::max(0, int(area[i]))));
      }
      memcpy(expect, plain, sizeof(expect));
      int16_t word[4];
      int flat = 0;
      for (int b = 0; b < 4; b++) {
        const bool none = ((last >> (8 * b)) & 0xFF) == 0;
        // A block with levels offers no DC for blending. The marker 0x2000 is thousands away from
        // ordinary words, so its neighbours use their own value instead.
        word[b] = none ? int16_t(dc[b]) : int16_t(0x2000);
        flat |= none ? 1 << b : 0;
      }
      // The quarter is smoothed on its own, so the border word is repeated outside it. The upper
      // pair takes top as its row above, and the lower pair bottom as its row below.
      const int16_t top[4] = {word[0], word[0], word[1], word[1]};
      const int16_t bottom[4] = {word[2], word[2], word[3], word[3]};
      alignas(16) int16_t t[8] = {};
      // Bit 0 selects the left and bit 1 the right block, so coded blocks keep their transformed
      // samples. Entry 0 is called as well, for the upper pair when last is 0x00000201, and must
      // change nothing.
      ZarvoSmoothTable[flat & 3].load()(top, top, bottom, t, expect, 16);
      ZarvoSmoothTable[flat >> 2].load()(top, bottom, bottom, t, expect + 8 * 16, 16);
      alignas(16) int16_t t256[8];
      for (int16_t &v : t256) v = 256;
      ZarvoSmoothTable[flat & 3].load()(top, top, bottom, t256, plain, 16);
      ZarvoSmoothTable[flat >> 2].load()(top, bottom, bottom, t256, plain + 8 * 16, 16);
      const int levels = 4 - __builtin_popcount(unsigned(flat));
      for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++) {
          const uint8_t want = levels <= 2 ? expect[y * 16 + x] : 201;
          ASSERT_EQ(dst2[y * 32 + x], want) << "last " << std::hex << last << std::dec
                                            << " dc " << dc[0] << " y " << y << " x " << x;
          ASSERT_EQ(dst2[y * 32 + 16 + x], 201);
          ASSERT_EQ(dst[y * 32 + x], plain[y * 16 + x]) << "last " << std::hex << last << std::dec
                                                        << " dc " << dc[0] << " y " << y << " x " << x;
          ASSERT_EQ(dst[y * 32 + 16 + x], 9);
        }
    }
}

TEST(Gen2Recon, LegacyGroupStoresByHalves)
{
  ZarvoGen2SelectMcKernels();
  int16_t group[4 * 64];
  const int16_t value[4] = {10, 300, -7, 77};
  for (int b = 0; b < 4; b++)
    for (int i = 0; i < 64; i++) group[64 * b + i] = value[b];
  alignas(16) uint8_t dst[16 * 16], pred[16 * 16];
  memset(pred, 100, sizeof(pred));
  // dst is filled once per round, then written by the put and the add, so the 1s in the half not
  // asked for must survive both calls.
  for (int halves : {ZG2_HALVES_BOTH, ZG2_HALVES_UPPER, ZG2_HALVES_LOWER}) {
    memset(dst, 1, sizeof(dst));
    ZarvoGen2LegacyPut(dst, 16, group, halves);
    const bool upper = halves != ZG2_HALVES_LOWER, lower = halves != ZG2_HALVES_UPPER;
    EXPECT_EQ(dst[0], upper ? 10 : 1);
    EXPECT_EQ(dst[15], upper ? 255 : 1);
    EXPECT_EQ(dst[8 * 16], lower ? 0 : 1);
    EXPECT_EQ(dst[15 * 16 + 15], lower ? 77 : 1);
    ZarvoGen2LegacyAdd(dst, 16, pred, 16, group, halves);
    EXPECT_EQ(dst[7 * 16 + 7], upper ? 110 : 1);
    EXPECT_EQ(dst[7 * 16 + 8], upper ? 255 : 1);
    EXPECT_EQ(dst[8 * 16 + 7], lower ? 93 : 1);
    EXPECT_EQ(dst[8 * 16 + 8], lower ? 177 : 1);
  }
}

TEST(Gen2Recon, AddIsPredictionPlusResidual)
{
  ZarvoGen2SelectMcKernels();
  alignas(16) uint8_t dst[16 * 16], pred[16 * 16];
  alignas(16) int16_t coef[4 * 64] = {};
  // The residuals are (dc + 4) >> 3: -1, 0, 100 and -256. Added to 100, the last gives -156 and is
  // cut to 0.
  const int32_t dc[4] = {-5, 0, 796, -2047};
  memset(pred, 100, sizeof(pred));
  ZarvoGen2InverseTransformAdd(dst, coef, pred, dc, 16, 16, 0);
  EXPECT_EQ(dst[0], 99);
  EXPECT_EQ(dst[8], 100);
  EXPECT_EQ(dst[8 * 16], 200);
  EXPECT_EQ(dst[8 * 16 + 8], 0);
}

}  // namespace
