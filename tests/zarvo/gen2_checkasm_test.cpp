// Kernel checker of generation 2: every entry of every kernel family, at every processor level the
// machine has, against the plain entry on random and edge inputs, comparing the whole output area
// with its margins so that a kernel writing one byte too far is caught.
#include <gtest/gtest.h>

#include "tests/zarvo/gen2_kernel_cases.h"

namespace {

using namespace gen2cases;

// Four tests fill the Io buffers or a dispatch table and judge the kernels by memcmp or by
// function pointer. The output area is filled with kCanary after the input is prepared and before
// any kernel runs, so untouched bytes stay recognisable and compare equal. In the equality tests a
// copy of the filled Io gives both sides the same starting bytes. Tables built locally from a
// feature word drive the calls, and the last test also looks at the process-wide tables. Fixed
// generator seeds make a failure repeatable on the same machine.
constexpr uint8_t kCanary = 0xA5;

TEST(Gen2Kernels, EveryEntryEqualsPlainAtEveryLevel)
{
  // Every feature bit of a level must be present: a level asking for two bits is skipped when the
  // processor has only one of them.
  const uint32_t have = ZarvoDetectCpuFeatures(0, 0);
  ZarvoGen2Dsp plain;
  ZarvoGen2DspInitPlain(&plain);
  int familyCount, levelCount;
  const Family *families = Families(&familyCount);
  const Level *levels = Levels(&levelCount);
  static Io ref, tst;
  std::mt19937 rng(20261216);
  int checked = 0;
  // Level 0 is left out here, while the pair test further down starts from it.
  for (int l = 1; l < levelCount; l++) {
    if ((have & levels[l].features) != levels[l].features) {
      printf("[   SKIP   ] level %s not available on this processor\n", levels[l].name);
      continue;
    }
    ZarvoGen2Dsp dsp;
    // The table is built from the level's own features, not from all the machine has, so slower
    // kernels are exercised on a newer processor too.
    ZarvoGen2DspInit(&dsp, levels[l].features);
    for (int f = 0; f < familyCount; f++) {
      const Family &fam = families[f];
      for (int e = 0; e < fam.entries; e++) {
        for (int iter = 0; iter < 300; iter++) {
          // Iterations 0, 3, 6 and so on ask for edge input, which makes 100 of the 300 per entry.
          const int edge = iter % 3 == 0;
          fam.prepare(ref, rng, edge);
          memset(ref.out, kCanary, sizeof(ref.out));
          // The copy must come after the canary fill and before either call, or the two runs would
          // not start from the same bytes.
          tst = ref;
          fam.call(plain, e, ref);
          fam.call(dsp, e, tst);
          checked++;
          if (memcmp(ref.out, tst.out, sizeof(ref.out)) != 0) {
            // The scan needs no bound because memcmp has just found a difference.
            size_t at = 0;
            while (ref.out[at] == tst.out[at]) at++;
            // The offset counts from the block's first byte and is negative in the margin before
            // it. The row printed below rounds down for those: offset -1 gives -kPitch / kPitch,
            // row -1, where plain division would say row 0.
            const long off = long(at) - kOrigin;
            ADD_FAILURE() << fam.name << "[" << e << "] at level " << levels[l].name
                          << " differs from plain at byte offset " << off << " (row "
                          << (off >= 0 ? off / kPitch : (off - kPitch + 1) / kPitch) << ")"
                          << ", edge input " << edge << ": plain " << int(ref.out[at])
                          << ", kernel " << int(tst.out[at]);
            // Only the iteration loop ends, so a broken entry is reported once and the next entry
            // still runs.
            break;
          }
        }
      }
    }
  }
  // A machine where every level was skipped fails here instead of passing with nothing compared.
  EXPECT_GT(checked, 0);
}

// The plain entries themselves must stay inside their output areas.
TEST(Gen2Kernels, PlainEntriesWriteOnlyTheirArea)
{
  ZarvoGen2Dsp plain;
  ZarvoGen2DspInitPlain(&plain);
  struct Area {
    const char *family;
    int rows, bytes;
  };
  // Width is in bytes, not samples. A family without a row in this list is passed over by the loop
  // below.
  const Area areas[] = {{"mc_half", 16, 16},     {"mc_quarter", 8, 8},     {"mc_half_tall", 32, 16},
                        {"mc_quarter16", 16, 16}, {"smooth_int", 8, 16},
                        {"smooth_float", 8, 16}, {"idct_adaptive", 8, 16}, {"store_put16", 16, 16},
                        {"store_add16", 16, 16}, {"store_add_dc16", 16, 16},
                        {"idct_add", 8, 8},      {"dc_sum", 1, 16}};
  int familyCount;
  const Family *families = Families(&familyCount);
  static Io io;
  std::mt19937 rng(7);
  for (int f = 0; f < familyCount; f++) {
    const Area *area = nullptr;
    for (const Area &a : areas)
      if (strcmp(a.family, families[f].name) == 0) area = &a;
    if (!area) continue;
    for (int e = 0; e < families[f].entries; e++) {
      families[f].prepare(io, rng, 0);
      memset(io.out, kCanary, sizeof(io.out));
      families[f].call(plain, e, io);
      for (int i = 0; i < int(sizeof(io.out)); i++) {
        // Division truncates toward zero, so offset -1 yields row 0 and column -1; the off >= 0
        // test is what keeps the margin before the block outside.
        const int off = i - kOrigin, row = off / kPitch, col = off % kPitch;
        const bool inside = off >= 0 && row < area->rows && col < area->bytes;
        if (!inside && io.out[i] != kCanary) {
          ADD_FAILURE() << families[f].name << "[" << e << "] wrote outside at offset " << off;
          break;
        }
      }
    }
  }
}

// The kernels for quarters of one vector equal the table's kernels called quarter by quarter:
// 16x32 as two stacked 16x16 areas, 16x16 quarter-pel as four 8x8 areas.
TEST(Gen2Kernels, SharedVectorShapesEqualTheirQuarters)
{
  ZarvoGen2Dsp plain;
  ZarvoGen2DspInitPlain(&plain);
  static Io io;
  alignas(16) static uint8_t whole[kRows * kPitch], parts[kRows * kPitch];
  std::mt19937 rng(27);
  for (int iter = 0; iter < 20; iter++) {
    PrepareMc(io, rng, iter % 4 == 0);
    const uint8_t *src = io.src + kOrigin;
    for (int i = 0; i < 4; i++) {
      // Both buffers start equal, so comparing them whole also covers the bytes neither side
      // should touch.
      memset(whole, 0, sizeof(whole));
      memset(parts, 0, sizeof(parts));
      plain.mcHalfTall[i](src, whole, kPitch, kPitch);
      for (int q = 0; q < 2; q++)
        plain.mcHalf[i](src + 16 * q * kPitch, parts + 16 * q * kPitch, kPitch, kPitch);
      EXPECT_EQ(0, memcmp(whole, parts, sizeof(whole))) << "half-pel entry " << i;
    }
    for (int i = 0; i < 16; i++) {
      memset(whole, 0, sizeof(whole));
      memset(parts, 0, sizeof(parts));
      plain.mcQuarter16[i](src, whole, kPitch, kPitch);
      for (int q = 0; q < 4; q++) {
        // Bit 1 of q moves eight rows down and bit 0 eight bytes right: q = 3 starts at 8 * kPitch
        // + 8, in source and output alike.
        const int at = 8 * (q >> 1) * kPitch + 8 * (q & 1);
        plain.mcQuarter[i](src + at, parts + at, kPitch, kPitch);
      }
      EXPECT_EQ(0, memcmp(whole, parts, sizeof(whole))) << "quarter-pel entry " << i;
    }
  }
}

// A pair kernel equals its level's one-plane kernel on each plane, at every level the machine has.
TEST(Gen2Kernels, PairKernelsEqualOnePlaneKernelsOnEachPlane)
{
  const uint32_t have = ZarvoDetectCpuFeatures(0, 0);
  int levelCount;
  const Level *levels = Levels(&levelCount);
  static Io pair, single;
  std::mt19937 rng(28);
  for (int l = 0; l < levelCount; l++) {
    if ((have & levels[l].features) != levels[l].features) continue;
    ZarvoGen2Dsp dsp;
    ZarvoGen2DspInit(&dsp, levels[l].features);
    for (int iter = 0; iter < 20; iter++) {
      PrepareMc(pair, rng, iter % 4 == 0);
      for (int i = 0; i < 16; i++) {
        for (int wide = 0; wide < 2; wide++) {
          memset(pair.out, kCanary, sizeof(pair.out));
          // Copied before the pair kernel runs, so the one-plane calls see the same sources and
          // canaries.
          single = pair;
          (wide ? CallMcQuarter16Pair : CallMcQuarterPair)(dsp, i, pair);
          const ZarvoMcFn one = wide ? dsp.mcQuarter16[i] : dsp.mcQuarter[i];
          one(single.src + kOrigin, single.out + kOrigin, kPitch, kPitch);
          one(single.src + kOrigin + kSecondSrc, single.out + kOrigin + kSecondOut, kPitch,
              kPitch);
          // One comparison covers both planes, the gap between them and the margins.
          EXPECT_EQ(0, memcmp(pair.out, single.out, sizeof(pair.out)))
              << levels[l].name << " entry " << i << (wide ? " (16x16)" : " (8x8)");
        }
      }
    }
  }
}

TEST(Gen2Kernels, ForcingTheFeatureWordDownSelectsSlowerEntries)
{
  // These tables are only compared, none of their kernels is called, so the checks do not need a
  // processor with these features.
  ZarvoGen2Dsp plain, sse2, ssse3;
  ZarvoGen2DspInit(&plain, 0);
  ZarvoGen2DspInit(&sse2, ZCPU_SSE2);
  ZarvoGen2DspInit(&ssse3, ZCPU_SSE2 | ZCPU_SSSE3);
  EXPECT_NE(plain.mcHalf[3], sse2.mcHalf[3]);
  EXPECT_NE(sse2.mcHalf[3], ssse3.mcHalf[3]);
  EXPECT_NE(sse2.mcQuarter[5], ssse3.mcQuarter[5]);
  EXPECT_EQ(sse2.mcQuarter[2], ssse3.mcQuarter[2]);  // the byte average stays
  EXPECT_NE(sse2.mcHalfTall[3], ssse3.mcHalfTall[3]);
  EXPECT_NE(plain.mcQuarter16[5], sse2.mcQuarter16[5]);
  EXPECT_NE(sse2.mcQuarter16[5], ssse3.mcQuarter16[5]);
  // Each level's pairs are its own: the SSE2 and SSSE3 files' copies of a shared template must
  // not be merged into one.
  for (int i : {1, 5, 6, 11, 15}) {
    EXPECT_NE(plain.mcQuarterPair[i], sse2.mcQuarterPair[i]) << i;
    EXPECT_NE(sse2.mcQuarterPair[i], ssse3.mcQuarterPair[i]) << i;
    EXPECT_NE(plain.mcQuarter16Pair[i], sse2.mcQuarter16Pair[i]) << i;
    EXPECT_NE(sse2.mcQuarter16Pair[i], ssse3.mcQuarter16Pair[i]) << i;
  }
  EXPECT_EQ(sse2.mcQuarterPair[2], ssse3.mcQuarterPair[2]);  // the byte average stays
  EXPECT_NE(plain.smooth[3], sse2.smooth[3]);
  EXPECT_NE(plain.idct[ZARVO_IDCT_FULL], sse2.idct[ZARVO_IDCT_FULL]);

  // From here the process-wide tables are filled, and a forced choice lasts beyond this test
  // unless kernels are selected again.
  ZarvoGen2SelectKernelsFor(0);
  EXPECT_EQ(ZarvoMcHalfTable[3].load(), plain.mcHalf[3]);
  EXPECT_EQ(ZarvoSmoothLegacyTable[1].load(), plain.smoothLegacy[1]);
  ZarvoGen2SelectKernelsFor(ZCPU_SSE2 | ZCPU_SSSE3);
  EXPECT_EQ(ZarvoMcHalfTable[1].load(), ssse3.mcHalf[1]);
  EXPECT_EQ(ZarvoMcHalfTallTable[3].load(), ssse3.mcHalfTall[3]);
  EXPECT_EQ(ZarvoMcQuarter16Table[5].load(), ssse3.mcQuarter16[5]);
  EXPECT_EQ(ZarvoMcQuarterPairTable[5].load(), ssse3.mcQuarterPair[5]);
  EXPECT_EQ(ZarvoMcQuarter16PairTable[5].load(), ssse3.mcQuarter16Pair[5]);
  // With both features given, the full transform is still the SSE2 entry.
  EXPECT_EQ(ZarvoIdctTable[ZARVO_IDCT_FULL].load(), sse2.idct[ZARVO_IDCT_FULL]);
  ZarvoGen2SelectMcKernels();
}

}  // namespace
