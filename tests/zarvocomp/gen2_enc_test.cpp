// Generation-2 encoder pieces: forward transform, perceptual distortion, rate model, coefficient
// coding through the decoder's readers, and the frame layout.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "zarvo/features.h"
#include "zarvo/gen2/gen2_dsp.h"
#include "zarvo/gen2/gen2_recon.h"
#include "zarvocomp/gen2/gen2enc.h"

namespace {

const auto &kM = ZarvoCompGen2FdctRows;

TEST(Gen2EncTransform, FlatImpulseAndEnergy)
{
  // Flat blocks of four different values: coefficient 0 = 8v, the rest 0.
  uint8_t area[16 * 16];
  const int flat[4] = {0, 17, 128, 255};
  for (int y = 0; y < 16; y++)
    for (int x = 0; x < 16; x++) area[y * 16 + x] = uint8_t(flat[(y >> 3) * 2 + (x >> 3)]);
  ZarvoCompGen2Group g;
  ZarvoCompGen2TransformArea(&g, area, 16);
  for (int k = 0; k < 4; k++) {
    EXPECT_NEAR(g.c[0][k], 8.0 * flat[k], 1e-3);
    for (int i = 1; i < 64; i++) EXPECT_NEAR(g.c[i][k], 0.0, 1e-3);
  }
  EXPECT_FLOAT_EQ(ZarvoCompGen2FdctScale[0], 0.125f);
  EXPECT_NEAR(ZarvoCompGen2FdctScale[9], 0.169761, 1e-6);
  EXPECT_NEAR(ZarvoCompGen2FdctScale[18], 0.137931, 1e-6);
  EXPECT_NEAR(ZarvoCompGen2FdctScale[27], 0.084881, 1e-6);

  // Impulses: output (i, j) = c_i c_j M[i][r] M[j][s]; every lane keeps the energy of its input.
  std::mt19937 rng(5);
  for (int t = 0; t < 20; t++) {
    const int r = int(rng() % 8), s = int(rng() % 8), lane = int(rng() % 4);
    uint8_t pred[256], src[256];
    memset(pred, 100, sizeof(pred));
    memcpy(src, pred, sizeof(src));
    src[((lane >> 1) * 8 + r) * 16 + (lane & 1) * 8 + s] = 101;
    ZarvoCompGen2LoadDifference(&g, pred, src, 16, 16);
    ZarvoCompGen2Fdct8x8x4(&g);
    ZarvoCompGen2ScaleGroup(&g);
    double energy = 0;
    for (int i = 0; i < 8; i++)
      for (int j = 0; j < 8; j++) {
        const double c = ZarvoCompGen2FdctScale[i * 8 + j];
        EXPECT_NEAR(g.c[i * 8 + j][lane], c * kM[i][r] * kM[j][s], 1e-5);
        energy += double(g.c[i * 8 + j][lane]) * g.c[i * 8 + j][lane];
      }
    EXPECT_NEAR(energy, 1.0, 1e-4);
  }
  // Random content: energy of every lane preserved.
  for (int i = 0; i < 256; i++) area[i] = uint8_t(rng());
  ZarvoCompGen2TransformArea(&g, area, 16);
  for (int k = 0; k < 4; k++) {
    double in = 0, out = 0;
    for (int i = 0; i < 64; i++) {
      const double v = area[((k >> 1) * 8 + i / 8) * 16 + (k & 1) * 8 + i % 8];
      in += v * v;
      out += double(g.c[i][k]) * g.c[i][k];
    }
    EXPECT_NEAR(out / in, 1.0, 1e-5);
  }
}

// The transform's input: sample (r, c) of 8x8 block k at c[r * 8 + c][k], exactly src - pred (src
// alone for a source area), at the extremes and with pitches of their own.
TEST(Gen2EncTransform, LoadsPlaceEveryDifferenceExactly)
{
  std::mt19937 rng(11);
  struct Case {
    int32_t srcPitch, predPitch;
    int fill;  // 0 random, 1 source 255 over prediction 0, 2 source 0 over prediction 255
  };
  const Case cases[] = {{16, 16, 0}, {40, 24, 0}, {19, 33, 1}, {64, 16, 2}};
  for (const Case &t : cases) {
    std::vector<uint8_t> src(size_t(16 * t.srcPitch)), pred(size_t(16 * t.predPitch));
    for (uint8_t &v : src) v = t.fill == 1 ? 255 : t.fill == 2 ? 0 : uint8_t(rng());
    for (uint8_t &v : pred) v = t.fill == 1 ? 0 : t.fill == 2 ? 255 : uint8_t(rng());
    ZarvoCompGen2Group d, g;
    ZarvoCompGen2LoadDifference(&d, pred.data(), src.data(), t.predPitch, t.srcPitch);
    ZarvoCompGen2LoadGroup(&g, src.data(), t.srcPitch);
    for (int k = 0; k < 4; k++)
      for (int i = 0; i < 64; i++) {
        const int y = (k >> 1) * 8 + i / 8, x = (k & 1) * 8 + i % 8;
        const int s = src[size_t(y * t.srcPitch + x)], p = pred[size_t(y * t.predPitch + x)];
        ASSERT_EQ(d.c[i][k], float(s - p)) << "pitch " << t.srcPitch << " block " << k << " at " << i;
        ASSERT_EQ(g.c[i][k], float(s)) << "pitch " << t.srcPitch << " block " << k << " at " << i;
      }
  }
}

TEST(Gen2EncDistortion, ToleranceMasksAndActivityTerm)
{
  ZarvoCompGen2CostDsp dsp;
  ZarvoCompGen2CostDspInit(&dsp, ZarvoDetectCpuFeatures(0, 0));
  std::mt19937 rng(9);
  uint8_t src[256], cand[256];
  for (int i = 0; i < 256; i++) src[i] = uint8_t(64 + rng() % 128);
  int32_t act[4];
  for (int k = 0; k < 4; k++)
    act[k] = ZarvoCompGen2Activity8(&dsp, src + (k >> 1) * 128 + (k & 1) * 8, 16);

  memcpy(cand, src, 256);
  EXPECT_EQ(ZarvoCompGen2DistortionArea(&dsp, cand, 16, src, 16, act, 0, 0), 0.0f);
  // A single +1 whose neighbours match costs nothing.
  cand[5 * 16 + 7]++;
  EXPECT_EQ(ZarvoCompGen2DistortionArea(&dsp, cand, 16, src, 16, act, 0, 0), 0.0f);
  // +1 everywhere: no sample has matching neighbours; D = 256 with max 1, plus the activity term.
  for (int i = 0; i < 256; i++) cand[i] = uint8_t(src[i] + 1);
  const float all = ZarvoCompGen2DistortionArea(&dsp, cand, 16, src, 16, act, 0, 0);
  EXPECT_FLOAT_EQ(all, 257.0f);  // a constant shift leaves every activity unchanged
  // SAD 199 costs SAD + max; a cleared mask hides what it covers.
  memcpy(cand, src, 256);
  cand[0] = uint8_t(src[0] >= 128 ? src[0] - 100 : src[0] + 100);
  cand[255] = uint8_t(src[255] >= 128 ? src[255] - 99 : src[255] + 99);
  EXPECT_FLOAT_EQ(ZarvoCompGen2DistortionArea(&dsp, cand, 16, src, 16, act, 0, 0), 199.0f + 100);
  EXPECT_FLOAT_EQ(ZarvoCompGen2DistortionArea(&dsp, cand, 16, src, 16, act, ZG2M_LEFT_CLEARED, 0),
                  99.0f + 99);
  EXPECT_EQ(ZarvoCompGen2DistortionArea(&dsp, cand, 16, src, 16, act, 3, 3), 0.0f);
  // From SAD 1000 the activity change weighs 0.0625.
  memcpy(cand, src, 256);
  for (int i = 0; i < 16; i++) cand[i * 16 + i] = uint8_t(src[i * 16 + i] > 127 ? 0 : 255);
  uint32_t mx;
  const uint32_t d = dsp.maskedSad(&mx, cand, 16, src, 16, ZarvoCompGen2Masks[0],
                                   ZarvoCompGen2Masks[0]);
  ASSERT_GT(d, 1000u);
  double f = 0;
  for (int k = 0; k < 4; k++)
    f += std::fabs(ZarvoCompGen2Activity8(&dsp, cand + (k >> 1) * 128 + (k & 1) * 8, 16) - act[k]);
  EXPECT_NEAR(ZarvoCompGen2DistortionArea(&dsp, cand, 16, src, 16, act, 0, 0),
              d + mx + 0.0625 * f, 1e-2);
}

// A state for width x height whose source planes (kept in planes) hold sample(p, x, y), row by
// row, with its frame prepared and its block list built.
template <typename Sample>
ZarvoCompGen2State *PreparedState(uint32_t width, uint32_t height, std::vector<uint8_t> (&planes)[3], Sample sample)
{
  const ZarvoCompGen2Setup setup{width, height, 0};
  ZarvoCompGen2State *s = ZarvoCompGen2CreateState(&setup);
  if (!s) return nullptr;
  for (int p = 0; p < 3; p++) {
    const uint32_t pitch = p ? s->chromaPitch : s->pitch, rows = p ? s->chromaHeight : s->lumaHeight;
    planes[p].resize(size_t(pitch) * rows);
    for (uint32_t y = 0; y < rows; y++)
      for (uint32_t x = 0; x < pitch; x++) planes[p][y * pitch + x] = sample(p, x, y);
  }
  const uint8_t *source[ZPLANE_COUNT] = {planes[0].data(), planes[1].data(), planes[2].data(),
                                         nullptr, nullptr};
  ZarvoCompGen2PrepareFrame(s, source, nullptr, 1);
  ZarvoCompGen2BuildBlockList(s);
  return s;
}

// A block's area distortion weighs the activity term with the source activities of that very
// 16x16 area (each of Y's four quarters its own, chroma its one area), as the metric computes them.
TEST(Gen2EncDistortion, AreaDistortionUsesItsOwnAreasActivities)
{
  std::mt19937 rng(28);
  // Texture that changes from one 8x8 block to the next: every activity differs.
  std::vector<uint8_t> planes[3];
  ZarvoCompGen2State *s = PreparedState(96, 64, planes, [&](int p, uint32_t x, uint32_t y) {
    const uint32_t amplitude = 4 + 13 * ((x / 8 + 3 * (y / 8) + 5 * p) % 9);
    return uint8_t(128 - amplitude + rng() % (2 * amplitude));
  });
  ASSERT_NE(s, nullptr);
  const ZarvoCompGen2CostDsp *dsp = &s->kernels.dsp;
  uint8_t cand[256];
  for (int32_t i = 0; i < s->blocks; i++) {
    ZarvoCompGen2Block *b = &s->blockList[i];
    ZarvoCompGen2EvalPlanes(b, s);
    ASSERT_EQ(b->subFlags, 0);
    for (int p = 0; p < 3; p++)
      for (int g = 0; g < (p ? 1 : 4); g++) {
        SCOPED_TRACE(testing::Message() << "block " << i << " plane " << p << " area " << g);
        const int32_t pitch = int32_t(p ? s->chromaPitch : s->pitch);
        const uint8_t *area = b->src[p] + (g >> 1) * 16 * pitch + (g & 1) * 16;
        int32_t act[4];
        for (int k = 0; k < 4; k++)
          act[k] = ZarvoCompGen2Activity8(dsp, area + (k >> 1) * 8 * pitch + (k & 1) * 8, pitch);
        // A candidate far enough off for the activity term to count.
        for (int j = 0; j < 256; j++) cand[j] = uint8_t(rng());
        EXPECT_EQ(ZarvoCompGen2AreaDistortion(s, b, p, g, cand, 16),
                  ZarvoCompGen2DistortionArea(dsp, cand, 16, area, pitch, act, 0, 0));
      }
  }
  ZarvoCompGen2FreeState(s);
}

// The intra coder's source values (transforms and DC values), made once a frame by the source
// analysis and kept by block for every pass, code each plane at every quantiser exactly as the
// plane coder codes the source's transforms itself without a memo: with and without alpha and
// HDR planes (each plane's values apart from the other planes' and blocks'), several quantisers
// in one search, two weights.
TEST(Gen2EncIntra, SourceValuesKeptForThePassesCodeAsTheTransforms)
{
  struct Case {
    bool alpha, hdr;
  };
  for (const Case c : {Case{false, false}, Case{true, true}, Case{false, true}}) {
    SCOPED_TRACE(testing::Message() << "alpha " << c.alpha << " hdr " << c.hdr);
    const ZarvoCompGen2Setup setup{96, 64, (c.alpha ? 0x100000u : 0u) | (c.hdr ? 4u : 0u)};
    ZarvoCompGen2State *s = ZarvoCompGen2CreateState(&setup);
    ASSERT_NE(s, nullptr);
    std::mt19937 rng(116);
    std::vector<uint8_t> planes[ZPLANE_COUNT];
    const uint8_t *source[ZPLANE_COUNT] = {};
    auto chromaPlane = [](int p) { return p == ZPLANE_CR || p == ZPLANE_CB; };
    for (int p = 0; p < ZPLANE_COUNT; p++) {
      if ((p == ZPLANE_ALPHA && !c.alpha) || (p == ZPLANE_HDR && !c.hdr)) continue;
      const uint32_t pitch = chromaPlane(p) ? s->chromaPitch : s->pitch;
      const uint32_t rows = chromaPlane(p) ? s->chromaHeight : s->lumaHeight;
      planes[p].resize(size_t(pitch) * rows);
      // Texture of another strength in every 8x8 block, and flat blocks now and then.
      for (uint32_t y = 0; y < rows; y++)
        for (uint32_t x = 0; x < pitch; x++) {
          const uint32_t amplitude = 13 * ((x / 8 + 3 * (y / 8) + 5 * p) % 7);
          planes[p][y * pitch + x] = uint8_t(128 - amplitude + (amplitude ? rng() % (2 * amplitude) : 0));
        }
      source[p] = planes[p].data();
    }
    ZarvoCompGen2PrepareFrame(s, source, nullptr, 1);
    ZarvoCompGen2BuildBlockList(s);
    ASSERT_EQ(s->alphaCoded != 0, c.alpha);
    ASSERT_EQ(s->hdrCoded != 0, c.hdr);
    // Every block's analysis first: each one's values must survive the others'.
    for (int32_t i = 0; i < s->blocks; i++) ZarvoCompGen2EvalPlanes(&s->blockList[i], s);
    auto sc = std::make_unique<ZarvoCompGen2Scratch>();
    auto kept = std::make_unique<ZarvoCompGen2PlaneResult>(), direct = std::make_unique<ZarvoCompGen2PlaneResult>();
    int coded = 0;
    for (int32_t i = 0; i < s->blocks; i++) {
      ZarvoCompGen2Block *b = &s->blockList[i];
      ZarvoCompGen2Group t[ZPLANE_COUNT][4];
      for (int p = 0; p < ZPLANE_COUNT; p++) {
        if (!ZarvoCompGen2Coded(s, p)) continue;
        SCOPED_TRACE(testing::Message() << "block " << i << " plane " << p);
        const int groups = chromaPlane(p) ? 1 : 4;
        const int32_t pitch = ZarvoCompGen2Pitch(s, p);
        for (int g = 0; g < groups; g++) {
          ZarvoCompGen2TransformArea(&t[p][g], b->src[p] + (g >> 1) * 16 * pitch + (g & 1) * 16, pitch);
          EXPECT_EQ(memcmp(&t[p][g], &b->sourceTransform[p][g], sizeof(t[p][g])), 0) << "group " << g;
        }
        int32_t dc[16];
        ASSERT_EQ(ZarvoCompGen2DcValues(dc, t[p], 4 * groups), 1);
        EXPECT_EQ(b->sourceDcFinite[p], 1);
        EXPECT_EQ(memcmp(dc, b->sourceDc[p], sizeof(int32_t) * 4 * groups), 0);
      }
      for (double lambda : {0.03, 0.5}) {
        // One search per weight, its quantisers in a search's kind of order.
        ZarvoCompGen2IntraMemo(sc.get(), s, b);
        for (int q : {12, 4, 20, 0, 36, 13}) {
          for (int p = 0; p < ZPLANE_COUNT; p++) {
            if (!ZarvoCompGen2Coded(s, p)) continue;
            SCOPED_TRACE(testing::Message() << "block " << i << " plane " << p << " lambda " << lambda << " q " << q);
            const ZarvoCompGen2PlaneJob *job =
                ZarvoCompGen2SearchJob(sc.get(), s, b, p, ZG2C_KIND_INTRA, lambda, q, nullptr, nullptr);
            ASSERT_EQ(ZarvoCompGen2CodePlane(job, kept.get()), 1);
            // A search leaves the kept q's levels and positions to be completed.
            ZarvoCompGen2FinishPlane(kept.get());
            ZarvoCompGen2PlaneJob own;
            ZarvoCompGen2ReconContext rc;
            ZarvoCompGen2SetupPlane(&own, &rc, s, b, p, ZG2C_KIND_INTRA, lambda, q, t[p], nullptr);
            ASSERT_EQ(ZarvoCompGen2CodePlane(&own, direct.get()), 1);
            EXPECT_EQ(kept->bits, direct->bits);
            EXPECT_EQ(kept->headBits, direct->headBits);
            EXPECT_EQ(kept->distortion, direct->distortion);
            EXPECT_EQ(kept->pattern, direct->pattern);
            EXPECT_EQ(kept->set, direct->set);
            EXPECT_EQ(kept->dc.bits, direct->dc.bits);
            const int count = chromaPlane(p) ? 4 : 16;
            EXPECT_EQ(memcmp(kept->dc.value, direct->dc.value, sizeof(int32_t) * count), 0);
            // Same positions coded in the same blocks with the same distortion (the pictures'
            // sum): the same choice.
            for (int k = 0; k < count; k++) EXPECT_EQ(kept->last[k], direct->last[k]);
            coded += (direct->pattern & 0xFFFF) != 0;
          }
        }
      }
    }
    // The cases code levels, not only DC values.
    EXPECT_GT(coded, 60);
    ZarvoCompGen2FreeState(s);
  }
}

// The intra reconstruction callback keeps the transform's picture unless its variant with the
// DC-only blocks flat is strictly closer, as measuring both in full decides; its distortion is the
// kept picture's (doubled for chroma). The residual callback adds the decoder's transform to the
// prediction. Blocks with 0 to 3 levels, DC values near and far from the source, textured and
// smooth areas, predictions near the source and off by up to 255, and quarter masks; without
// levels, whatever the other coefficients hold.
TEST(Gen2EncDistortion, ReconCallbacksKeepTheDecodersPictures)
{
  std::mt19937 rng(2810);
  // Smooth ramps and noisy blocks side by side.
  std::vector<uint8_t> planes[3];
  ZarvoCompGen2State *s = PreparedState(64, 64, planes, [&](int p, uint32_t x, uint32_t y) {
    const uint32_t amplitude = ((x / 8 + y / 8 + p) % 3) * 20;
    return uint8_t(40 + x + y / 2 + (amplitude ? rng() % amplitude : 0));
  });
  ASSERT_NE(s, nullptr);
  int outcomes[2][2] = {};  // [some levels][variant kept]
  for (int32_t i = 0; i < s->blocks; i++) {
    ZarvoCompGen2Block *b = &s->blockList[i];
    ZarvoCompGen2EvalPlanes(b, s);
    for (const uint8_t flags : {0, 0, 0, 1, 6, 15}) {
      b->subFlags = flags;
      for (int p = 0; p < 3; p++)
        for (int g = 0; g < (p ? 1 : 4); g++)
          for (int trial = 0; trial < 24; trial++) {
            SCOPED_TRACE(testing::Message() << "block " << i << " flags " << int(flags) << " plane " << p
                                            << " area " << g << " trial " << trial);
            const int32_t pitch = int32_t(p ? s->chromaPitch : s->pitch);
            const uint8_t *area = b->src[p] + (g >> 1) * 16 * pitch + (g & 1) * 16;
            alignas(16) int16_t coef[4 * 64] = {};
            int32_t dc[4];
            uint32_t last = 0;
            const int levels = trial % 4;
            for (int k = 0; k < 4; k++) {
              uint32_t sum = 0;
              for (int y = 0; y < 8; y++)
                for (int x = 0; x < 8; x++) sum += area[((k >> 1) * 8 + y) * pitch + (k & 1) * 8 + x];
              // The source's DC (8 x its mean), off by up to 4 or 40 steps.
              const int off = trial & 4 ? 40 : 4;
              dc[k] = int32_t(sum / 8) + int32_t(rng() % (2 * off + 1)) - off;
              if (k < levels) {
                const int pos = 1 + int(rng() % 2);
                coef[64 * k + ZarvoGen2AdaptiveScan[pos]] = int16_t(int(rng() % 801) - 400);
                last |= uint32_t(pos) << (8 * k);
              }
            }
            // Measured in full.
            alignas(16) int16_t refCoef[4 * 64];
            memcpy(refCoef, coef, sizeof(coef));
            alignas(16) uint8_t want[256], variant[256];
            ZarvoGen2InverseTransformPut(want, refCoef, dc, 16, last, variant, 16);
            float wantD = ZarvoCompGen2AreaDistortion(s, b, p, g, want, 16);
            if (levels <= 2 && memcmp(want, variant, sizeof(want))) {
              const float d2 = ZarvoCompGen2AreaDistortion(s, b, p, g, variant, 16);
              const bool kept = d2 < wantD;
              outcomes[levels > 0][kept]++;
              if (kept) {
                memcpy(want, variant, sizeof(want));
                wantD = d2;
              }
            }
            ZarvoCompGen2ReconContext context{s, b, p, nullptr, nullptr};
            alignas(16) uint8_t out[32 * 16];
            alignas(16) int16_t callCoef[4 * 64];
            // Without levels only the DC entries count: the others may hold anything.
            auto callWith = [&] {
              memcpy(callCoef, coef, sizeof(coef));
              for (int j = 0; j < 4 * 64 && !last; j++)
                if (j % 64) callCoef[j] = int16_t(rng());
            };
            callWith();
            const float d = ZarvoCompGen2IntraReconCost(&context, g, callCoef, dc, last, out, 32);
            EXPECT_EQ(d, p ? 2 * wantD : wantD);
            for (int y = 0; y < 16; y++) ASSERT_EQ(memcmp(out + 32 * y, want + 16 * y, 16), 0) << "row " << y;
            // The same levels on a prediction: the source with noise, or anything.
            const int32_t pp = ZarvoCompGen2PredictionPitch(p);
            alignas(16) uint8_t pred[32 * 32];
            for (int y = 0; y < (p ? 16 : 32); y++)
              for (int x = 0; x < pp; x++)
                pred[y * pp + x] = trial & 8 ? uint8_t(rng())
                                             : uint8_t(std::clamp(int(b->src[p][y * pitch + x]) + int(rng() % 9) - 4, 0, 255));
            const uint8_t *at = pred + (p ? 0 : (g >> 1) * 16 * pp + (g & 1) * 16);
            // Residual DC values: small, or large of both signs (clamped sums).
            for (int k = 0; k < 4; k++) dc[k] = trial % 3 == 0 ? (k & 1 ? -dc[k] : dc[k]) : int32_t(rng() % 81) - 40;
            memcpy(refCoef, coef, sizeof(coef));
            ZarvoGen2InverseTransformAdd(want, refCoef, at, dc, 16, pp, last);
            wantD = ZarvoCompGen2AreaDistortion(s, b, p, g, want, 16);
            context.pred = pred;
            callWith();
            EXPECT_EQ(ZarvoCompGen2InterReconCost(&context, g, callCoef, dc, last, out, 32), p ? 2 * wantD : wantD);
            for (int y = 0; y < 16; y++) ASSERT_EQ(memcmp(out + 32 * y, want + 16 * y, 16), 0) << "inter row " << y;
          }
    }
  }
  // Both outcomes, with and without levels.
  for (int l = 0; l < 2; l++)
    for (int k = 0; k < 2; k++) EXPECT_GT(outcomes[l][k], 20) << l << k;
  ZarvoCompGen2FreeState(s);
}

// A residual reconstruction without levels whose four DC adds are all 0 is the prediction: the
// callback measures the prediction's distortion once into the context's per-group store (NaN:
// not measured) and takes it from there after that; any other DC set is measured as before and
// leaves the store alone. Luma groups and chroma, with and without masked quarters.
TEST(Gen2EncDistortion, ResidualReconstructionOfThePredictionIsMeasuredOnce)
{
  std::mt19937 rng(2811);
  std::vector<uint8_t> planes[3];
  ZarvoCompGen2State *s = PreparedState(64, 64, planes, [&](int p, uint32_t x, uint32_t y) {
    return uint8_t(30 + 2 * x + y + p * 7 + rng() % 23);
  });
  ASSERT_NE(s, nullptr);
  // DC values whose adds are 0 lie in -4 ... 3; one step beyond either end is not the prediction.
  static const struct {
    int32_t dc[4];
    bool prediction;
  } kCases[] = {{{0, 0, 0, 0}, true},     {{-4, 3, -4, 3}, true},  {{3, 3, 3, 3}, true},
                {{-4, -4, -4, -4}, true}, {{4, 0, 0, 0}, false}, {{0, 0, -5, 0}, false},
                {{0, 0, 0, 11}, false}};
  for (int32_t i = 0; i < s->blocks; i++) {
    ZarvoCompGen2Block *b = &s->blockList[i];
    ZarvoCompGen2EvalPlanes(b, s);
    for (const uint8_t flags : {0, 1, 6, 15}) {
      b->subFlags = flags;
      for (int p = 0; p < 3; p++) {
        const int32_t pp = ZarvoCompGen2PredictionPitch(p), pitch = int32_t(p ? s->chromaPitch : s->pitch);
        alignas(16) uint8_t pred[32 * 32];
        for (int y = 0; y < (p ? 16 : 32); y++)
          for (int x = 0; x < pp; x++)
            pred[y * pp + x] = uint8_t(std::clamp(int(b->src[p][y * pitch + x]) + int(rng() % 13) - 6, 0, 255));
        float store[4];
        for (float &v : store) v = NAN;
        ZarvoCompGen2ReconContext context{s, b, p, pred, store};
        for (int g = 0; g < (p ? 1 : 4); g++) {
          const uint8_t *at = pred + (p ? 0 : (g >> 1) * 16 * pp + (g & 1) * 16);
          const float predD = ZarvoCompGen2AreaDistortion(s, b, p, g, at, pp);
          for (int round = 0; round < 2; round++)
            for (const auto &c : kCases) {
              SCOPED_TRACE(testing::Message() << "block " << i << " flags " << int(flags) << " plane " << p
                                              << " area " << g << " round " << round << " dc " << c.dc[0]
                                              << " " << c.dc[1] << " " << c.dc[2] << " " << c.dc[3]);
              alignas(16) int16_t coef[4 * 64] = {}, refCoef[4 * 64] = {};
              alignas(16) uint8_t want[256], out[16 * 16];
              ZarvoGen2InverseTransformAdd(want, refCoef, at, c.dc, 16, pp, 0);
              const float wantD = ZarvoCompGen2AreaDistortion(s, b, p, g, want, 16);
              const float before = store[g];
              const float d = ZarvoCompGen2InterReconCost(&context, g, coef, c.dc, 0, out, 16);
              EXPECT_EQ(d, p ? 2 * wantD : wantD);
              EXPECT_EQ(memcmp(out, want, sizeof(want)), 0);
              bool same = true;
              for (int y = 0; y < 16; y++) same = same && !memcmp(want + 16 * y, at + y * pp, 16);
              EXPECT_EQ(same, c.prediction);
              if (c.prediction)
                EXPECT_EQ(store[g], predD);
              else if (before == before)
                EXPECT_EQ(store[g], before);
              else
                EXPECT_NE(store[g], store[g]);
            }
          // A value in the store is taken as it stands: nothing is measured again.
          store[g] = 12345.0f;
          alignas(16) int16_t coef[4 * 64] = {};
          alignas(16) uint8_t out[16 * 16];
          EXPECT_EQ(ZarvoCompGen2InterReconCost(&context, g, coef, kCases[0].dc, 0, out, 16), p ? 24690.0f : 12345.0f);
        }
      }
    }
  }
  ZarvoCompGen2FreeState(s);
}

// AC magnitude and energy equal the sum in its defining order (planes Y, Cr, Cb, alpha, HDR;
// groups; values 1..63; blocks; chroma twice) rounded to float, also for a sum whose terms added
// in another order would round to the next float.
TEST(Gen2EncDistortion, AcSumsKeepTheirOrder)
{
  static ZarvoCompGen2Group coef[5][4];
  auto inOrder = [&](bool square, int alpha, int hdr) {
    double e = 0;
    for (int p = 0; p < 5; p++) {
      if ((p == ZPLANE_ALPHA && !alpha) || (p == ZPLANE_HDR && !hdr)) continue;
      const bool chroma = p == ZPLANE_CR || p == ZPLANE_CB;
      double sum = 0;
      for (int g = 0; g < (chroma ? 1 : 4); g++)
        for (int i = 1; i < 64; i++)
          for (int k = 0; k < 4; k++) {
            const double v = coef[p][g].c[i][k];
            sum += square ? v * v : std::fabs(v);
          }
      e += chroma ? 2 * sum : sum;
    }
    return float(e);
  };
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> value(-300.0f, 300.0f);
  for (int round = 0; round < 20; round++) {
    for (auto &plane : coef)
      for (auto &g : plane)
        for (auto &row : g.c)
          for (float &v : row) v = round % 4 == 0 ? std::ldexp(value(rng), -int(rng() % 40)) : value(rng);
    const int alpha = round & 1, hdr = (round >> 1) & 1;
    EXPECT_EQ(ZarvoCompGen2AcMagnitude(coef, alpha, hdr), inOrder(false, alpha, hdr)) << round;
    EXPECT_EQ(ZarvoCompGen2AcEnergy(coef, alpha, hdr), inOrder(true, alpha, hdr)) << round;
  }
  // 1 + 2^-24 lies on a float rounding edge (to 1); in order each 2^-54 after it is lost, summed
  // apart they would lift it to the next float.
  memset(coef, 0, sizeof(coef));
  coef[0][0].c[1][0] = 1.0f;
  coef[0][0].c[1][1] = std::ldexp(1.0f, -24);
  for (int i = 2; i < 64; i++)
    for (int k = 0; k < 4; k++) coef[0][0].c[i][k] = std::ldexp(1.0f, -54);
  EXPECT_EQ(inOrder(false, 0, 0), 1.0f);
  EXPECT_EQ(ZarvoCompGen2AcMagnitude(coef, 0, 0), 1.0f);
}

// The quantiser search against its rule written out here: from the best so far (the lowest q
// among the cheapest tried, NaN never cheaper), the untried q at best - step, else best + step,
// else the step halved; after step 1, q = 0 once when lambda > 16384. Costs with ties and NaNs.
TEST(Gen2EncQuantiser, SearchFollowsItsRule)
{
  std::mt19937 rng(9);
  for (int round = 0; round < 3000; round++) {
    const double lambda = round % 3 == 0 ? 20000.0 : 100.0;
    const int first = int(rng() % 37);
    ZarvoCompGen2QuantSearch qs;
    ZarvoCompGen2QuantiserStart(&qs, first, false, lambda);
    bool tried[37] = {};
    double cost[37];
    int step = 8, q = first, count = 0;
    while (q >= 0) {
      ASSERT_EQ(qs.q, q);
      const int kind = int(rng() % 10);
      const double c = kind == 0 ? NAN : kind < 4 ? double(rng() % 4) : double(rng() % 1000) / 7;
      tried[q] = true;
      cost[q] = c;
      int best = -1;
      for (int i = 0; i <= 36; i++)
        if (tried[i] && (best < 0 || cost[i] < cost[best])) best = i;
      int next = -1;
      for (;; step /= 2) {
        if (best - step >= 0 && !tried[best - step]) { next = best - step; break; }
        if (best + step <= 36 && !tried[best + step]) { next = best + step; break; }
        if (step == 1) { next = lambda > 16384 && !tried[0] ? 0 : -1; break; }
      }
      ASSERT_EQ(ZarvoCompGen2QuantiserStep(&qs, c, 0, 0), next) << "round " << round << " try " << count;
      ASSERT_EQ(ZarvoCompGen2BestQuantiser(&qs), best) << "round " << round;
      const double bound = ZarvoCompGen2QuantiserBound(&qs, 2.5), want = std::max(cost[best], 2.5);
      EXPECT_TRUE(bound == want || (std::isnan(bound) && std::isnan(want))) << "round " << round;
      q = next;
      count++;
    }
  }
}

}  // namespace

namespace {

// The search kernels by size class: whole-pixel luma is the SAD of the areas the parities choose,
// the half-pel cost 0.125 x the Hadamard costs, chroma the SAD after quarter-pel compensation,
// and class 3 costs nothing.
TEST(Gen2EncKernels, SearchTableBySizeClass)
{
  ZarvoCompGen2Kernels k;
  ZarvoCompGen2SelectKernels(&k, ZarvoDetectCpuFeatures(0, 0));
  constexpr int P = 96;
  static uint8_t src[P * P], ref[P * P], h[P * P], v[P * P], d[P * P];
  std::mt19937 rng(3);
  for (int i = 0; i < P * P; i++) {
    src[i] = uint8_t(rng());
    ref[i] = uint8_t(rng());
    h[i] = uint8_t(rng());
    v[i] = uint8_t(rng());
    d[i] = uint8_t(rng());
  }
  const uint8_t *const hp[3] = {h, v, d};
  const uint8_t *planes[4] = {ref, h, v, d};
  const int wide[3] = {1, 2, 2}, high[3] = {1, 2, 1};
  for (int cls = 0; cls < 3; cls++)
    for (int parity = 0; parity < 4; parity++) {
      const int x = 2 * 20 + (parity & 1), y = 2 * 12 + (parity >> 1);
      const uint8_t *p = planes[parity] + 12 * P + 20;
      uint32_t sad = 0, had = 0;
      for (int qy = 0; qy < high[cls]; qy++)
        for (int qx = 0; qx < wide[cls]; qx++) {
          sad += k.dsp.sad16(src + qy * 16 * P + qx * 16, P, p + qy * 16 * P + qx * 16, P);
          for (int b = 0; b < 4; b++) {
            const int o = (qy * 16 + (b >> 1) * 8) * P + qx * 16 + (b & 1) * 8;
            had += k.dsp.hadamard(src + o, P, p + o, P);
          }
        }
      EXPECT_EQ(k.wholePel[cls](&k.dsp, src, hp, ref, x, y, P, nullptr), float(sad));
      EXPECT_EQ(k.halfPel[cls](&k.dsp, src, hp, ref, x, y, P, nullptr), float(had) * 0.125f);
    }
  ZarvoGen2SelectMcKernels();
  for (int cls = 0; cls < 3; cls++) {
    const int x = 4 * 10 + 3, y = 4 * 9 + 1;
    uint32_t sad = 0;
    for (int py = 0; py < high[cls]; py++)
      for (int px = 0; px < wide[cls]; px++) {
        alignas(16) uint8_t pred[64];
        ZarvoGen2MotionQpel(pred, ref, x + 32 * px, y + 32 * py, 8, P);
        for (int r = 0; r < 8; r++)
          for (int c = 0; c < 8; c++)
            sad += uint32_t(std::abs(int(src[(py * 8 + r) * P + px * 8 + c]) - pred[r * 8 + c]));
      }
    EXPECT_EQ(k.chroma[cls](&k.dsp, src, ref, x, y, P, nullptr), float(sad));
  }
  EXPECT_EQ(k.wholePel[3](&k.dsp, src, hp, ref, 3, 5, P, nullptr), 0.0f);
  EXPECT_EQ(k.halfPel[3](&k.dsp, src, hp, ref, 3, 5, P, nullptr), 0.0f);
  EXPECT_EQ(k.chroma[3](&k.dsp, src, ref, 3, 5, P, nullptr), 0.0f);
}

// With a bound, the kernels of several pieces stop at the first partial sum that reaches the best
// cost and return it; a bound never reached leaves the whole sum.
TEST(Gen2EncKernels, SearchKernelsStopAtTheBound)
{
  ZarvoCompGen2Kernels k;
  ZarvoCompGen2SelectKernels(&k, ZarvoDetectCpuFeatures(0, 0));
  ZarvoGen2SelectMcKernels();
  constexpr int P = 96;
  static uint8_t src[P * P], ref[P * P];
  std::mt19937 rng(5);
  for (int i = 0; i < P * P; i++) {
    src[i] = uint8_t(rng());
    ref[i] = uint8_t(rng());
  }
  const uint8_t *const hp[3] = {ref, ref, ref};
  const int wide[3] = {1, 2, 2}, high[3] = {1, 2, 1};
  for (int cls = 1; cls < 3; cls++) {
    const int pieces = wide[cls] * high[cls];
    float luma[5] = {}, chroma[5] = {};  // prefix sums, piece order raster
    for (int q = 0; q < pieces; q++) {
      const int qx = q % wide[cls], qy = q / wide[cls];
      luma[q + 1] = luma[q] + float(k.dsp.sad16(src + qy * 16 * P + qx * 16, P,
                                                ref + (12 + qy * 16) * P + 20 + qx * 16, P));
      alignas(16) uint8_t pred[64];
      ZarvoGen2MotionQpel(pred, ref, 40 + 32 * qx, 36 + 32 * qy, 8, P);
      chroma[q + 1] = chroma[q] + float(k.dsp.sad8(src + qy * 8 * P + qx * 8, P, pred, 8));
    }
    for (int q = 1; q <= pieces; q++) {
      // base 100 and scale 0.5: the piece whose partial sum x 0.5 + 100 first reaches best.
      const ZarvoCompGen2Bound atLuma{100.0, 0.5, 100.0 + 0.5 * luma[q]};
      const ZarvoCompGen2Bound atChroma{100.0, 0.5, 100.0 + 0.5 * chroma[q]};
      EXPECT_EQ(k.wholePel[cls](&k.dsp, src, hp, ref, 40, 24, P, &atLuma), luma[q]) << cls << " " << q;
      EXPECT_EQ(k.chroma[cls](&k.dsp, src, ref, 40, 36, P, &atChroma), chroma[q]) << cls << " " << q;
    }
    const ZarvoCompGen2Bound never{100.0, 0.5, 100.0 + 0.5 * luma[pieces] + 0.5};
    EXPECT_EQ(k.wholePel[cls](&k.dsp, src, hp, ref, 40, 24, P, &never), luma[pieces]);
  }
}

}  // namespace
