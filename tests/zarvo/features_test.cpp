// Processor feature word and magic predicates.
#include "zarvo/features.h"
#include "testsupport.h"

#include <windows.h>

#include <memory>
#include <vector>

#include <gtest/gtest.h>

namespace {

struct FakeCpu {
  uint32_t maxLeaf, ecx, edx;
};
// A global, because the probe hook is a plain function pointer and gets no context argument.
FakeCpu g_fake;

// Registers come in the order eax, ebx, ecx, edx. Leaf 1 is answered even when maxLeaf is 0, so a
// probe that skipped the leaf check would be caught.
int FakeCpuid(uint32_t leaf, uint32_t regs[4])
{
  regs[0] = leaf == 0 ? g_fake.maxLeaf : 0;
  regs[1] = 0;
  regs[2] = leaf == 1 ? g_fake.ecx : 0;
  regs[3] = leaf == 1 ? g_fake.edx : 0;
  return 1;
}

class CpuFeatures : public ::testing::Test {
protected:
  void SetUp() override
  {
    // The hook goes in before the reset, so the next detection cannot reuse a word probed from the
    // real processor.
    g_zarvoCpuid = FakeCpuid;
    ZarvoResetCpuFeaturesForTest();
  }
  void TearDown() override
  {
    // Drops the fake word, so that later tests do not choose kernels by it.
    ZarvoResetCpuFeaturesForTest();
    g_zarvoCpuid = saved_;
  }
  // Initialised when the fixture is constructed, before SetUp replaces the hook.
  ZarvoCpuidFn saved_ = g_zarvoCpuid;
};

// Bit positions as CPUID leaf 1 reports them: MMX, SSE and SSE2 in edx; SSE3, SSSE3 and AVX in
// ecx.
constexpr uint32_t kEdxMmxSseSse2 = 1u << 23 | 1u << 25 | 1u << 26;
constexpr uint32_t kEcxSse3Ssse3 = 1u << 0 | 1u << 9;
constexpr uint32_t kEcxAvx = 1u << 28;

TEST_F(CpuFeatures, ProbedBits)
{
  // Bit 31 marks the word as probed, 0x08 is SSE2, 0x05 is MMX with SSE, and 0x30 is SSE3 with
  // SSSE3, adding up to 0x3D. The second row shows that AVX and other unused bits do not leak into
  // the word.
  struct Case {
    FakeCpu cpu;
    uint32_t word;
  } cases[] = {
      {{1, kEcxSse3Ssse3, kEdxMmxSseSse2}, 0x8000003Du},
      {{7, kEcxSse3Ssse3 | kEcxAvx | 0xFFFF0000u, kEdxMmxSseSse2 | 0xF}, 0x8000003Du},
      {{0, kEcxSse3Ssse3, kEdxMmxSseSse2}, 0x80000000u},  // no leaf 1
      {{1, 0, 1u << 26}, 0x80000008u},
  };
  for (const Case &c : cases) {
    g_fake = c.cpu;
    // The word is kept after the first detection, so without this each row would see the one
    // before.
    ZarvoResetCpuFeaturesForTest();
    EXPECT_EQ(ZarvoDetectCpuFeatures(0, 0), c.word);
    EXPECT_EQ(ZarvoCpuFeatures(), c.word);
  }
}

TEST_F(CpuFeatures, ForceOffAndBackOnOnlyWhatTheProcessorHas)
{
  g_fake = {1, 0, kEdxMmxSseSse2};  // no SSE3, no SSSE3
  EXPECT_EQ(ZarvoDetectCpuFeatures(0, ZCPU_SSE2), 0x80000005u);
  EXPECT_EQ(ZarvoDetectCpuFeatures(0, 0), 0x80000005u);  // stays off
  // Both bits are asked for, but only SSE2 returns, as the fake processor lacks SSSE3.
  EXPECT_EQ(ZarvoDetectCpuFeatures(ZCPU_SSE2 | ZCPU_SSSE3, 0), 0x8000000Du);
  // The probed bit itself cannot be forced away unless asked; forcing it keeps the word probed.
  EXPECT_EQ(ZarvoDetectCpuFeatures(0, ZCPU_MMX | ZCPU_SSE | ZCPU_SSE2), 0x80000000u);
}

TEST_F(CpuFeatures, RacingFirstCallersAgree)
{
  g_fake = {1, kEcxSse3Ssse3, kEdxMmxSseSse2};
  for (int round = 0; round < 20; round++) {
    ZarvoResetCpuFeaturesForTest();
    // A manual-reset event, so one SetEvent releases all eight threads together.
    HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    uint32_t seen[8] = {};
    {
      // The vector ends with this block. The code after it relies on the threads having finished,
      // as it closes the event and reads seen.
      std::vector<std::unique_ptr<velktest::Thread>> threads;
      for (int i = 0; i < 8; i++)
        threads.emplace_back(new velktest::Thread([&, i] {
          WaitForSingleObject(go, INFINITE);
          seen[i] = ZarvoDetectCpuFeatures(0, 0);
        }));
      SetEvent(go);
    }
    CloseHandle(go);
    for (uint32_t word : seen)
      EXPECT_EQ(word, 0x8000003Du);
    EXPECT_EQ(ZarvoCpuFeatures(), 0x8000003Du);
  }
}

TEST(ZarvoMagic, Predicates)
{
  // The letters are not contiguous: ZRVj and QZ2l are refused inside their ranges. The slice table
  // starts at QZ2h, one letter before the header extension. The last two rows are reversed
  // spellings, which catch a wrong byte order.
  struct Case {
    const char *magic;
    int any, gen1, gen2, revK, extension, slices, swapped, early;
  } cases[] = {
      {"ZRVf", 1, 1, 0, 0, 0, 0, 1, 1}, {"ZRVg", 1, 1, 0, 0, 0, 0, 1, 1},
      {"ZRVh", 1, 1, 0, 0, 0, 0, 0, 1}, {"ZRVi", 1, 1, 0, 0, 0, 0, 0, 0},
      {"ZRVj", 0, 0, 0, 0, 0, 0, 0, 0}, {"ZRVk", 1, 1, 0, 1, 0, 0, 0, 0},
      {"QZ2f", 1, 0, 1, 0, 0, 0, 0, 0}, {"QZ2g", 1, 0, 1, 0, 0, 0, 0, 0},
      {"QZ2h", 1, 0, 1, 0, 0, 1, 0, 0}, {"QZ2i", 1, 0, 1, 0, 1, 1, 0, 0},
      {"QZ2j", 1, 0, 1, 0, 1, 1, 0, 0}, {"QZ2k", 1, 0, 1, 0, 1, 1, 0, 0},
      {"QZ2l", 0, 0, 0, 0, 0, 0, 0, 0}, {"QZ2m", 1, 0, 1, 0, 1, 1, 0, 0},
      {"QZ2n", 1, 0, 1, 0, 1, 1, 0, 0}, {"kVRZ", 0, 0, 0, 0, 0, 0, 0, 0},
      {"n2ZQ", 0, 0, 0, 0, 0, 0, 0, 0},
  };
  for (const Case &c : cases) {
    // The first character goes into the lowest byte, so "ZRVf" becomes 0x6656525A.
    uint32_t m = uint32_t(uint8_t(c.magic[0])) | uint32_t(uint8_t(c.magic[1])) << 8 |
                 uint32_t(uint8_t(c.magic[2])) << 16 | uint32_t(uint8_t(c.magic[3])) << 24;
    SCOPED_TRACE(c.magic);
    EXPECT_EQ(ZarvoIsMagic(m), c.any);
    EXPECT_EQ(ZarvoIsGen1Magic(m), c.gen1);
    EXPECT_EQ(ZarvoIsGen2Magic(m), c.gen2);
    EXPECT_EQ(ZarvoIsGen1RevK(m), c.revK);
    EXPECT_EQ(ZarvoHasHeaderExtension(m), c.extension);
    EXPECT_EQ(ZarvoHasSliceTable(m), c.slices);
    EXPECT_EQ(ZarvoIsSwappedMatrixMagic(m), c.swapped);
    EXPECT_EQ(ZarvoIsEarlyGen1Magic(m), c.early);
  }
}

}  // namespace
