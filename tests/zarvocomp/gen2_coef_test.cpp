// Coefficient coding of the generation-2 encoder through the decoder's own readers: DC codes at
// every quantiser, levels with both run sets, patterns, and whole planes whose reconstruction must
// equal what the decoder rebuilds from the written bits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "zarvo/features.h"
#include "zarvo/gen2/gen2_bits.h"
#include "zarvo/gen2/gen2_block.h"
#include "zarvo/gen2/gen2_dsp.h"
#include "zarvo/gen2/gen2_recon.h"
#include "zarvocomp/gen2/gen2enc.h"

namespace {

struct Stream {
  std::vector<uint32_t> words = std::vector<uint32_t>(4096);
  ZarvoBitWriter w;
  ZarvoGen2Bits r;
  Stream() { ZarvoBitWriterInit(&w, words.data(), uint32_t(words.size())); }
  ZarvoGen2Bits *Read()
  {
    ZarvoBitWriterFlush(&w);
    ZarvoGen2BitsInit(&r, reinterpret_cast<const uint8_t *>(words.data()), words.size() * 4, 0);
    return &r;
  }
};

TEST(Gen2EncCoef, DcCodesAtEveryQuantiser)
{
  for (int q = 0; q <= 36; q++) {
    Stream s;
    for (int t = -511; t <= 511; t++) {
      const uint64_t before = ZarvoBitWriterBits(&s.w);
      ZarvoBitWriterPut(&s.w, 1, 1);
      ZarvoCompGen2WriteDcValue(&s.w, t);
      ASSERT_EQ(int(ZarvoBitWriterBits(&s.w) - before), 1 + ZarvoCompGen2DcBits(t));
      for (int i = 0; i < 3; i++) ZarvoCompGen2WriteDcValue(&s.w, 0);
    }
    ZarvoGen2Bits *b = s.Read();
    for (int t = -511; t <= 511; t++) {
      int32_t codes[4], res[4];
      ZarvoGen2ReadDcAdaptive(b, 4, q, codes, res);
      ASSERT_EQ(codes[0], t) << "q " << q;
      ASSERT_EQ(res[0], ZarvoGen2DcResidual(t, q));
    }
  }
}

// The DC coder's reconstruction is the decoder's prediction plus its residuals, for every q, with
// every neighbour layout and with values far from the prediction (negative residuals included).
TEST(Gen2EncCoef, DcCoderReconstructsLikeTheDecoder)
{
  std::mt19937 rng(12);
  for (int q = 0; q <= 36; q++)
    for (int layout = 0; layout < 5; layout++) {
      const bool residual = layout == 4;
      ZarvoCompGen2DcJob job = {};
      int32_t values[16];
      const int count = (q & 1) ? 4 : 16;
      for (int i = 0; i < count; i++)
        values[i] = residual ? int32_t(rng() % 4095) - 2047 : int32_t(rng() % 2048);
      job.values = values;
      job.count = count;
      job.neighbours.hasLeft = !residual && (layout & 1);
      job.neighbours.hasAbove = !residual && (layout & 2);
      for (int i = 0; i < 4; i++) {
        job.neighbours.left[i] = int32_t(rng() % 2048);
        job.neighbours.above[i] = int32_t(rng() % 2048);
      }
      job.neighbours.aboveLeft = int32_t(rng() % 2048);
      job.base = residual ? 0 : 1024;
      job.lo = residual ? -2047 : 0;
      job.hi = 2047;
      job.alwaysCoded = !residual && layout == 0;
      job.weight = std::exp2(double(rng() % 12) - 6);
      job.q = q;
      ZarvoCompGen2DcResult r;
      ASSERT_EQ(ZarvoCompGen2CodeDc(&job, &r), 1);
      Stream s;
      ZarvoCompGen2WriteDc(&s.w, &r, count);
      ASSERT_EQ(int(ZarvoBitWriterBits(&s.w)), r.bits);
      int32_t codes[16], res[16], out[16];
      ZarvoGen2ReadDcAdaptive(s.Read(), count, q, codes, res);
      ZarvoGen2PredictDc(count, res, job.neighbours, job.base, job.lo, job.hi, out);
      for (int i = 0; i < count; i++) ASSERT_EQ(out[i], r.value[i]) << "q " << q << " i " << i;
    }
}

TEST(Gen2EncCoef, LevelsWithBothRunSets)
{
  ZarvoCompGen2RunCosts costs;
  ZarvoCompGen2InitRunCosts(&costs);
  EXPECT_EQ(costs.bits[0][0], 1);
  EXPECT_EQ(costs.bits[0][64], 2);
  EXPECT_EQ(costs.bits[0][65], 5);
  EXPECT_EQ(costs.bits[0][20], 9 + 6);
  EXPECT_EQ(costs.bits[1][64], 3);
  std::mt19937 rng(3);
  for (int iter = 0; iter < 2000; iter++) {
    int32_t levels[64] = {};
    const int density = 1 + int(rng() % 8);
    for (int p = 1; p < 64; p++)
      if (rng() % 8 < unsigned(density)) {
        int32_t m = (rng() % 4) ? 1 + int32_t(rng() % 3) : 1 + int32_t(rng() % 1025);
        levels[p] = (rng() & 1) ? -m : m;
      }
    if (iter % 50 == 0)
      for (int p = 1; p < 64; p++) levels[p] = 1;  // all coded: seven-level codes to the end
    if (iter % 50 == 1) memset(levels, 0, sizeof(levels)), levels[63] = -7;
    bool any = false;
    for (int p = 1; p < 64; p++) any |= levels[p] != 0;
    if (!any) levels[1] = 1;
    for (int set = 0; set < 2; set++) {
      Stream s;
      const int bits = ZarvoCompGen2WriteLevels(&s.w, levels, set);
      ASSERT_EQ(bits, ZarvoCompGen2LevelsBits(levels, set, &costs));
      int32_t got[64] = {};
      int16_t coef[64] = {};
      int last;
      ZarvoGen2ReadAcAdaptive(s.Read(), set == 1, ZarvoGen2DequantInter[0], 0, got, coef, &last);
      for (int p = 1; p < 64; p++) ASSERT_EQ(got[p], levels[p]) << "set " << set << " p " << p;
      ASSERT_EQ(ZarvoGen2BitsConsumed(&s.r), uint64_t(bits));
    }
  }
}

TEST(Gen2EncCoef, PatternsAgainstTheirContexts)
{
  std::mt19937 rng(4);
  for (int iter = 0; iter < 3000; iter++) {
    const uint32_t context16 = rng() & 0xFFFF, p16 = (iter % 7 == 0) ? 0 : rng() & 0xFFFF;
    const uint32_t v16 = p16 | ((rng() & 1) && p16 ? p16 << 16 : 0);
    const uint32_t context4 = (rng() & 15) | ((rng() & 1) ? 0xF0000 : 0), p4 = rng() & 15;
    const uint32_t v4 = p4 | ((rng() & 1) && p4 ? p4 << 16 : 0);
    Stream s;
    const int b16 = ZarvoCompGen2WritePattern16(&s.w, v16, context16);
    const int b4 = ZarvoCompGen2WritePattern4(&s.w, v4, context4);
    ZarvoGen2Bits *b = s.Read();
    ASSERT_EQ(ZarvoGen2ReadLumaPattern(b, false, context16, true), v16);
    ASSERT_EQ(int(ZarvoGen2BitsConsumed(b)), b16);
    const uint32_t got4 = ZarvoGen2ReadChromaPattern(b, false, context4);
    ASSERT_EQ(got4 & 0xF, v4 & 0xF);
    ASSERT_EQ(got4 > 0xFFFF && (got4 & 0xF), v4 > 0xFFFF);
    ASSERT_EQ(int(ZarvoGen2BitsConsumed(b)), b16 + b4);
  }
}

// The JPEG table is used with its rows as vertical frequencies: then the decoder's dequantiser
// (index 8u + v) times the quantiser scale (index 8v + u) is symmetric in u and v, as a separable
// transform's normalisation must be.
TEST(Gen2EncCoef, IntraTableOrientationMatchesTheDecoder)
{
  for (int chroma = 0; chroma < 2; chroma++) {
    const uint16_t(*d)[64] = chroma ? ZarvoGen2DequantChromaIntra : ZarvoGen2DequantLumaIntra;
    for (int u = 0; u < 8; u++)
      for (int v = 0; v < 8; v++) {
        if (u == v || (chroma && (u > 3 || v > 3))) continue;  // chroma's 99 plateau is flat
        const double a = d[0][8 * u + v] * ZarvoCompGen2AcScale(0, chroma, 8 * v + u);
        const double b = d[0][8 * v + u] * ZarvoCompGen2AcScale(0, chroma, 8 * u + v);
        EXPECT_NEAR(a / b, 1.0, 0.002) << "chroma " << chroma << " u " << u << " v " << v;
      }
  }
  // Zig-zag: scan position 1 is the first horizontal frequency, 2 the first vertical.
  EXPECT_EQ(ZarvoCompGen2Zigzag[1], 1);
  EXPECT_EQ(ZarvoCompGen2Zigzag[2], 8);
  EXPECT_EQ(ZarvoCompGen2Zigzag[63], 63);
}

// Intra reconstruction of one group into a 16x16 area with the decoder's inverse transform; the
// distortion is the plain SAD (enough for the coder's choices).
struct IntraRecon {
  const uint8_t *src;
  int32_t pitch;
  int groups;
};

float ReconIntra(void *context, int group, int16_t *coef, const int32_t *dc, uint32_t last,
                 uint8_t *out, int32_t outPitch)
{
  const IntraRecon *c = static_cast<const IntraRecon *>(context);
  alignas(16) uint8_t smooth[16 * 16];
  ZarvoGen2InverseTransformPut(out, coef, dc, outPitch, last, smooth, 16);
  const uint8_t *s = c->src + (group >> 1) * 16 * c->pitch + (group & 1) * 16;
  float sum = 0;
  for (int y = 0; y < 16; y++)
    for (int x = 0; x < 16; x++) sum += float(std::abs(int(out[y * outPitch + x]) - s[y * c->pitch + x]));
  return sum;
}

// Coded planes decode to the coder's reconstruction; under the quantiser search's stop rule a
// plane codes exactly the same, or stops only once its cost is past the bound.
TEST(Gen2EncCoef, PlanesDecodeToTheCodersReconstruction)
{
  ZarvoGen2SelectMcKernels();
  ZarvoCompGen2RunCosts costs;
  ZarvoCompGen2InitRunCosts(&costs);
  std::mt19937 rng(21);
  alignas(16) uint8_t src[32 * 32];
  int codedSomething = 0, stopped = 0;
  for (int iter = 0; iter < 60; iter++) {
    const int groups = iter % 3 == 2 ? 1 : 4;
    const int kindOfPicture = iter % 4;
    for (int y = 0; y < 32; y++)
      for (int x = 0; x < 32; x++) {
        int v = kindOfPicture == 0   ? int(rng() % 256)
                : kindOfPicture == 1 ? 128 + int(60 * std::sin(x * 0.4 + y * 0.2))
                : kindOfPicture == 2 ? (x < 13 ? 30 : 220)
                                     : 90;
        src[y * 32 + x] = uint8_t(v);
      }
    ZarvoCompGen2Group coef[4];
    for (int g = 0; g < groups; g++)
      ZarvoCompGen2TransformArea(&coef[g], src + (g >> 1) * 16 * 32 + (g & 1) * 16, 32);
    IntraRecon ctx = {src, 32, groups};
    ZarvoCompGen2PlaneJob job = {};
    job.kind = ZG2C_KIND_INTRA;
    job.plane = groups == 4 ? ZG2_PLANE_Y : ZG2_PLANE_CR;
    job.groups = groups;
    job.coef = coef;
    job.weight = std::exp2(double(iter % 10) - 4);
    for (int g = 0; g < 4; g++) {
      job.groupX[g] = (g & 1) * 16;
      job.groupY[g] = (g >> 1) * 16;
    }
    job.realWidth = iter % 5 == 4 ? 24 : 32;
    job.realHeight = 32;
    job.dcNeighbours.hasLeft = iter & 1;
    job.dcNeighbours.hasAbove = iter & 2;
    for (int i = 0; i < 4; i++) job.dcNeighbours.left[i] = job.dcNeighbours.above[i] = 1000 + 10 * i;
    job.dcNeighbours.aboveLeft = 990;
    job.patternContext = rng() & 0xFFFF;
    job.q = int(rng() % 37);
    job.runCosts = &costs;
    job.recon = ReconIntra;
    job.reconContext = &ctx;
    static ZarvoCompGen2PlaneResult r;
    ASSERT_EQ(ZarvoCompGen2CodePlane(&job, &r), 1);
    codedSomething += (r.pattern & 0xFFFF) != 0;

    // The stop rule: a plane either codes exactly as without it, or stops with partial sums
    // whose cost is already past the bound, and then its full cost is past the bound too.
    {
      const double lambda = job.weight, before = 3.5 * iter;
      const int32_t beforeBits = 7 + iter;
      const double full = (before + r.distortion) * lambda + (beforeBits + r.bits);
      for (double factor : {0.0, 0.3, 0.7, 0.99, 1.5}) {
        ZarvoCompGen2PlaneJob limited = job;
        const double bound = full * factor;
        ZarvoCompGen2SetStop(&limited, bound, lambda, before, beforeBits);
        static ZarvoCompGen2PlaneResult r2;
        const int done = ZarvoCompGen2CodePlane(&limited, &r2);
        SCOPED_TRACE(testing::Message() << "iteration " << iter << " bound factor " << factor);
        if (done == 2) {
          stopped++;
          const double partial = (before + r2.distortion) * lambda + (beforeBits + r2.bits);
          EXPECT_GT(partial, bound);
          EXPECT_LE(partial, full);
          EXPECT_GT(full, bound);
        } else {
          ASSERT_EQ(done, 1);
          EXPECT_EQ(r2.bits, r.bits);
          EXPECT_EQ(r2.distortion, r.distortion);
          EXPECT_EQ(r2.pattern, r.pattern);
          EXPECT_EQ(memcmp(r2.levels, r.levels, sizeof(r.levels)), 0);
          EXPECT_EQ(memcmp(r2.recon, r.recon, sizeof(r.recon)), 0);
        }
      }
    }

    Stream s;
    ZarvoCompGen2WritePlane(&s.w, &job, &r);
    ASSERT_EQ(int(ZarvoBitWriterBits(&s.w)), r.bits) << "iteration " << iter;
    // Decode like the decoder: pattern, DC, levels, then the inverse transform per group.
    ZarvoGen2Bits *b = s.Read();
    const int count = 4 * groups;
    const uint32_t pattern = groups == 4 ? ZarvoGen2ReadLumaPattern(b, false, job.patternContext, true)
                                         : ZarvoGen2ReadChromaPattern(b, false, job.patternContext);
    int32_t codes[16], res[16], dcv[16];
    ZarvoGen2ReadDcAdaptive(b, count, job.q, codes, res);
    ZarvoGen2PredictDc(count, res, job.dcNeighbours, 1024, 0, 2047, dcv);
    alignas(16) int16_t dq[16][64] = {};
    uint32_t lastWord[4] = {};
    for (int i = 0; i < count; i++) {
      if (!(pattern >> i & 1)) continue;
      const bool tableB = (pattern >> (4 * (groups == 4 ? i >> 2 : 0))) > 0xFFFF;
      int32_t lv[64] = {};
      int last;
      ZarvoGen2ReadAcAdaptive(b, tableB, (groups == 4 ? ZarvoGen2DequantLumaIntra
                                                      : ZarvoGen2DequantChromaIntra)[job.q & 3],
                              job.q, lv, dq[i], &last);
      lastWord[i >> 2] |= uint32_t(last) << (8 * (i & 3));
    }
    ASSERT_EQ(int(ZarvoGen2BitsConsumed(b)), r.bits);
    const int pitch = groups == 4 ? 32 : 16;
    for (int g = 0; g < groups; g++) {
      alignas(16) uint8_t out[16 * 16], smooth[16 * 16];
      ZarvoGen2InverseTransformPut(out, dq[4 * g], dcv + 4 * g, 16, lastWord[g], smooth, 16);
      for (int y = 0; y < 16; y++)
        ASSERT_EQ(0, memcmp(out + y * 16, r.recon + ((g >> 1) * 16 + y) * pitch + (g & 1) * 16, 16))
            << "iteration " << iter << " group " << g << " row " << y;
    }
  }
  EXPECT_GT(codedSomething, 5);
  EXPECT_GT(stopped, 10);
}

}  // namespace

namespace {

// Fine quantisers with a high weight reconstruct smooth content closely; coarse ones spend fewer
// bits and lose more.
TEST(Gen2EncCoef, QuantiserTradesBitsForError)
{
  ZarvoGen2SelectMcKernels();
  ZarvoCompGen2RunCosts costs;
  ZarvoCompGen2InitRunCosts(&costs);
  alignas(16) uint8_t src[32 * 32];
  for (int y = 0; y < 32; y++)
    for (int x = 0; x < 32; x++) src[y * 32 + x] = uint8_t(128 + 60 * std::sin(x * 0.4 + y * 0.2));
  ZarvoCompGen2Group coef[4];
  for (int g = 0; g < 4; g++)
    ZarvoCompGen2TransformArea(&coef[g], src + (g >> 1) * 16 * 32 + (g & 1) * 16, 32);
  IntraRecon ctx = {src, 32, 4};
  int lastBits = 1 << 30;
  double lastError = -1;
  for (int q : {0, 8, 16, 24, 32}) {
    ZarvoCompGen2PlaneJob job = {};
    job.kind = ZG2C_KIND_INTRA;
    job.plane = ZG2_PLANE_Y;
    job.groups = 4;
    job.coef = coef;
    job.weight = 4;
    for (int g = 0; g < 4; g++) {
      job.groupX[g] = (g & 1) * 16;
      job.groupY[g] = (g >> 1) * 16;
    }
    job.realWidth = job.realHeight = 32;
    job.q = q;
    job.runCosts = &costs;
    job.recon = ReconIntra;
    job.reconContext = &ctx;
    static ZarvoCompGen2PlaneResult r;
    ASSERT_EQ(ZarvoCompGen2CodePlane(&job, &r), 1);
    double err = 0;
    for (int i = 0; i < 32 * 32; i++) err += std::abs(int(r.recon[i]) - int(src[i]));
    err /= 32 * 32;
    if (q == 0) {
      EXPECT_LT(err, 2.0);
    }
    EXPECT_LE(r.bits, lastBits) << "q " << q;
    EXPECT_GE(err, lastError - 0.5) << "q " << q;
    lastBits = r.bits;
    lastError = err;
  }
  EXPECT_GT(lastError, 2.0);
}

}  // namespace

// Rounding only the positions the float magnitudes allow gives the full quantiser's mask and its
// levels at every masked position, for every quantiser: values on both sides of each level-1
// edge (0.5 steps, to the last bits), far above the clamp, zero, negative and NaN.
TEST(Gen2EncCoef, QuantiserRoundsHalfAwayFromZeroAndClamps)
{
  struct Case {
    double v;
    int32_t level;
  };
  static const Case kCases[] = {
      {0.5, 1},         {-0.5, -1},         {1.5, 2},       {-1.5, -2},      {2.5, 3},
      {-2.5, -3},       {0.4999, 0},        {-0.4999, 0},   {-0.0, 0},       {0.0, 0},
      {2.4999999, 2},   {-2.4999999, -2},   {3.5000001, 4}, {-3.5000001, -4}, {1024.4999, 1024},
      {-1024.4999, -1024}, {1024.5, 1025},  {-1024.5, -1025}, {5000, 1025},  {-5000, -1025},
      {1e300, 1025},    {-1e300, -1025},
  };
  constexpr int kCount = int(sizeof(kCases) / sizeof(kCases[0]));
  static_assert(kCount < 64, "one position per case");
  double scaled[64] = {};
  for (int i = 0; i < kCount; i++) scaled[1 + i] = kCases[i].v;
  int32_t levels[64];
  uint64_t mask;
  ZarvoCompGen2QuantiseScaled(levels, &mask, scaled, 1.0);
  for (int i = 0; i < kCount; i++) {
    EXPECT_EQ(levels[1 + i], kCases[i].level) << kCases[i].v;
    EXPECT_EQ(mask >> (1 + i) & 1, uint64_t(kCases[i].level != 0)) << kCases[i].v;
  }
  // The same through the quantiser that rounds only where the magnitudes reach half a step.
  float magnitude[64];
  ZarvoCompGen2Magnitudes(magnitude, scaled);
  int32_t at[64];
  uint64_t atMask;
  ZarvoCompGen2QuantiseAt(at, &atMask, scaled, magnitude, 1.0, 1.0);
  EXPECT_EQ(atMask, mask);
  for (uint64_t m = mask; m; m &= m - 1) EXPECT_EQ(at[__builtin_ctzll(m)], levels[__builtin_ctzll(m)]);
}

TEST(Gen2EncCoef, QuantiserAtMagnitudesEqualsTheFullOne)
{
  std::mt19937 rng(7);
  for (int q = 0; q <= 36; q++) {
    const double step = std::exp2(q / 4.0), inv = std::exp2(-q / 4.0);
    for (int round = 0; round < 40; round++) {
      double scaled[64] = {};
      for (int p = 1; p < 64; p++) {
        const int edgeQ = int(rng() % 37);
        double v = 0.5 * std::exp2(edgeQ / 4.0);
        const int ulps = int(rng() % 9) - 4;
        for (int u = 0; u < std::abs(ulps); u++) v = std::nextafter(v, ulps < 0 ? 0.0 : 1e9);
        switch (rng() % 6) {
          case 0: v *= std::ldexp(double(rng() % 4096), -9); break;
          case 1: v = 0; break;
          case 2: v = 3000.0 * step * (1 + double(rng() % 7)); break;
          default: break;
        }
        scaled[p] = rng() & 1 ? -v : v;
      }
      if (round == 0) scaled[1 + rng() % 63] = std::nan("");
      int32_t want[64], got[64];
      uint64_t wantMask, gotMask;
      float magnitude[64];
      ZarvoCompGen2QuantiseScaled(want, &wantMask, scaled, inv);
      ZarvoCompGen2Magnitudes(magnitude, scaled);
      ZarvoCompGen2QuantiseAt(got, &gotMask, scaled, magnitude, step, inv);
      ASSERT_EQ(gotMask, wantMask) << "q " << q;
      for (uint64_t m = wantMask; m; m &= m - 1)
        ASSERT_EQ(got[__builtin_ctzll(m)], want[__builtin_ctzll(m)]) << "q " << q;
    }
  }
  // The largest magnitude, and NaN when one value is NaN.
  double scaled[64] = {0, 3, -7.5, 2};
  float magnitude[64];
  EXPECT_EQ(ZarvoCompGen2Magnitudes(magnitude, scaled), 7.5);
  EXPECT_EQ(magnitude[2], 7.5f);
  scaled[40] = std::nan("");
  EXPECT_TRUE(std::isnan(ZarvoCompGen2Magnitudes(magnitude, scaled)));
}

// The one-pass scaling with magnitudes and peaks gives, bit for bit, the full quantiser's scaled
// values and ZarvoCompGen2Magnitudes of each block, NaNs, infinities and signed zeros included.
TEST(Gen2EncCoef, ScaleMeasureEqualsScalingThenMagnitudes)
{
  std::mt19937 rng(11);
  const float special[] = {0.0f, -0.0f, std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity(), std::nanf(""), 3.4e38f, -1e-45f};
  for (int round = 0; round < 400; round++) {
    ZarvoCompGen2Group g;
    for (int i = 0; i < 64; i++)
      for (int k = 0; k < 4; k++) {
        float v = std::ldexp(float(int(rng() % 20001) - 10000), int(rng() % 16) - 6);
        // Every third round takes special values at a few random places.
        if (round % 3 == 0 && rng() % 97 == 0) v = special[rng() % 7];
        g.c[i][k] = v;
      }
    const int kind = round & 1 ? ZG2C_KIND_RESIDUAL : ZG2C_KIND_INTRA, chroma = (round >> 1) & 1;
    float w[64];
    for (int i = 0; i < 64; i++) w[i] = ZarvoCompGen2AcScale(kind, chroma, i);
    int32_t levels[4][64];
    double want[4][64];
    uint64_t nonZero[4];
    ZarvoCompGen2QuantiseGroup(levels, want, nonZero, &g, w, 0.125);
    double got[4][64], peak[4];
    float magnitude[4][64];
    ZarvoCompGen2ScaleMeasure(got, magnitude, peak, &g, w);
    for (int k = 0; k < 4; k++) {
      ASSERT_EQ(memcmp(got[k], want[k], sizeof(got[k])), 0) << "round " << round << " block " << k;
      float wantMagnitude[64];
      const double wantPeak = ZarvoCompGen2Magnitudes(wantMagnitude, want[k]);
      ASSERT_EQ(memcmp(magnitude[k], wantMagnitude, sizeof(wantMagnitude)), 0) << "round " << round;
      if (std::isnan(wantPeak))
        ASSERT_TRUE(std::isnan(peak[k])) << "round " << round << " block " << k;
      else
        ASSERT_EQ(peak[k], wantPeak) << "round " << round << " block " << k;
    }
  }
}

// A block the candidates' set-up lets skip the trellis is one both run sets leave uncoded: random
// blocks of level-1 runs (runs of seven and more, where the seven-level code is cheapest; seven
// from position 1 with drops summing to about the cost of coding them), larger
// levels, position 63, drops on both sides of the coding edge, blocks beyond the picture, the
// flagged weight, NaN and infinite values. Both walks, the plain and the fastest, take the same
// choices; the skip must cover a fair share of the uncoded blocks.
TEST(Gen2EncCoef, TrellisSkipsOnlyBlocksItLeavesUncoded)
{
  ZarvoCompGen2RunCosts costs;
  ZarvoCompGen2InitRunCosts(&costs);
  EXPECT_EQ(costs.levelFloor, 2 + 5.0 / 7.0);  // a level 1, a seventh of set A's seven-level code
  EXPECT_EQ(costs.endFloor, 2.0);
  ZarvoCompGen2CostDsp fast;
  ZarvoCompGen2CostDspInit(&fast, ZarvoDetectCpuFeatures(0, 0));
  std::mt19937 rng(2814);
  int skipped = 0, uncoded = 0, coded = 0;
  for (int iter = 0; iter < 60000; iter++) {
    const int q = int(rng() % 37), kind = iter % 7;
    const double step = std::exp2(q / 4.0), inv = std::exp2(-q / 4.0);
    // Weights that put a level-1 drop (lambda x step x (2r - step)) around its bits.
    double lambda = (1.0 + double(rng() % 700) / 100.0) / (step * step);
    if (kind == 4 && rng() % 4 == 0) lambda = kZarvoCompGen2Transparent;
    double scaled[64] = {};
    uint64_t positions = (uint64_t(rng()) << 32 | rng()) & (uint64_t(rng()) << 32 | rng());
    if (kind == 1) positions = 0xFFull << (1 + rng() % 56);  // eight in a row
    if (kind == 2) positions = uint64_t(1) << (1 + rng() % 63);
    if (kind == 3) positions |= uint64_t(1) << 63;
    if (kind == 6) positions = 0xFE;  // seven levels from position 1: the bound is tight there
    positions &= ~uint64_t(1);
    for (int p = 1; p < 64; p++) {
      if (!(positions >> p & 1)) continue;
      // Magnitudes from half a step (drop 0) to just below 1.5 steps; some larger levels.
      double v = step * (0.5 + double(rng() % 1000) / 1000.0);
      if (kind == 5 && rng() % 4 == 0) v = step * double(2 + rng() % 40);
      // Drops of 3 bits give 21 for the seven, the cost of coding them; spread a little.
      if (kind == 6) v = step * ((3.0 + double(int(rng() % 201) - 100) / 2000.0) / (lambda * step * step) + 1) / 2;
      scaled[p] = rng() & 1 ? -v : v;
    }
    if (kind == 4 && rng() % 3 == 0) {
      const int p = 63 - __builtin_clzll(positions | 2);
      scaled[p] = rng() % 2 ? std::nan("") : std::numeric_limits<double>::infinity();
    }
    int32_t levels[64];
    uint64_t nonZero;
    ZarvoCompGen2QuantiseScaled(levels, &nonZero, scaled, inv);
    if (!nonZero) continue;
    const bool outside = kind == 0 && rng() % 8 == 0;
    ZarvoCompGen2Candidates t, set;
    ZarvoCompGen2FillCandidates(&t, levels, scaled, nonZero, step, lambda, outside, &costs);
    const bool walk = ZarvoCompGen2SetupCandidates(&set, levels, scaled, nonZero, step, lambda, outside, &costs);
    if (walk) {
      // The same list as filled whatever the answer.
      ASSERT_EQ(set.n, t.n);
      for (int c = 0; c < t.n; c++) {
        ASSERT_EQ(set.pos[c], t.pos[c]);
        ASSERT_EQ(set.levelBits[c], t.levelBits[c]);
        ASSERT_EQ(set.reach[c], t.reach[c]);
        ASSERT_EQ(memcmp(set.above[c], t.above[c], sizeof(t.above[c])), 0);
      }
    }
    int top[2], fastTop[2];
    uint64_t kept[2], fastKept[2];
    ZarvoCompGen2TrellisPair(&t, &costs, top, kept);
    fast.trellis(&t, &costs, fastTop, fastKept);
    for (int s = 0; s < 2; s++) {
      ASSERT_EQ(fastKept[s], kept[s]) << "iteration " << iter;
      ASSERT_EQ(fastTop[s], top[s]) << "iteration " << iter;
    }
    if (!walk) {
      ASSERT_EQ(kept[0], 0u) << "iteration " << iter;
      ASSERT_EQ(kept[1], 0u) << "iteration " << iter;
      skipped++;
    }
    if (kept[0] || kept[1])
      coded++;
    else
      uncoded++;
  }
  EXPECT_GT(coded, 10000);
  EXPECT_GT(skipped, uncoded / 4);
  // One level 1 at position 1: coding it costs end of block + its 2 bits + a run of 0 (5 bits in
  // set A), the skip claims it only while its drop stays below end of block + 2 + 5/7.
  struct Edge {
    double drop;
    bool walk, codedA;
  };
  const double claim = 2.0 + 2.0 + 5.0 / 7.0;
  static const Edge kEdges[] = {
      {0.0, false, false}, {claim - 1e-3, false, false}, {claim, true, false},
      {4.99, true, false}, {5.01, true, true}, {7.0, true, true},
  };
  for (const Edge &e : kEdges) {
    // Step 1, magnitude 1: the level 1 reconstructs it exactly, so its drop is lambda.
    double scaled[64] = {};
    scaled[1] = 1.0;
    int32_t levels[64];
    uint64_t nonZero;
    ZarvoCompGen2QuantiseScaled(levels, &nonZero, scaled, 1.0);
    ASSERT_EQ(nonZero, 2u);
    ZarvoCompGen2Candidates t;
    EXPECT_EQ(ZarvoCompGen2SetupCandidates(&t, levels, scaled, nonZero, 1.0, e.drop, false, &costs), e.walk)
        << e.drop;
    ZarvoCompGen2FillCandidates(&t, levels, scaled, nonZero, 1.0, e.drop, false, &costs);
    int top[2];
    uint64_t kept[2];
    ZarvoCompGen2TrellisPair(&t, &costs, top, kept);
    EXPECT_EQ(kept[0], e.codedA ? 2u : 0u) << e.drop;
  }
}
