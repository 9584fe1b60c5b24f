// Generation-2 encoder pieces: forward transform, perceptual distortion, rate model, coefficient
// coding through the decoder's readers, and the frame layout.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "zarvo/features.h"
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

}  // namespace
