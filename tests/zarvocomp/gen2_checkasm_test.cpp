// Kernel checker of the generation-2 encoder's cost kernels: every entry at every processor level
// the machine has, against the plain entry, on random, near-equal and extreme inputs.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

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
void Fill(std::mt19937 &rng, int kind, uint8_t *a, uint8_t *b)
{
  for (int i = 0; i < kPitch * 24; i++) {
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
      ASSERT_EQ(plain.hadamard(a + off, pa, b, pb), dsp.hadamard(a + off, pa, b, pb));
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

// The table picks the SSSE3 Hadamard only when the feature word has SSSE3.
TEST(Gen2EncKernels, SelectionFollowsTheFeatureWord)
{
  ZarvoCompGen2Kernels k;
  ZarvoCompGen2SelectKernels(&k, ZCPU_SSE2);
  EXPECT_EQ(k.dsp.hadamard, &ZarvoCompGen2Hadamard);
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
