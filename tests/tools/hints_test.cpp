// Compressor hint files and the driver's rates: the per-frame tables a file's lines change, the
// /D and default rates, and the budget of a frame.
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "testsupport.h"
#include "tools/zarvoc.h"

namespace {

std::string WriteHints(const char *text)
{
  std::string path = velktest::ScratchDir() + "\\hints.txt";
  FILE *f = std::fopen(path.c_str(), "wb");
  std::fputs(text, f);
  std::fclose(f);
  return path;
}

// 100 frames from a 10,000,000-byte input at 25 frames a second, no /S.
struct Loaded {
  ZarvocHints h;
  explicit Loaded(const char *text, uint32_t first = 0, int32_t d = 0)
  {
    std::string path = text ? WriteHints(text) : "";
    EXPECT_EQ(ZarvocLoadHintFile(&h, path.c_str(), first, 100, 100, 10000000, d, 300, 0, 0, 0, 0,
                                 100, 1.0f, 0, 25, 1, 640, 480, 200),
              1);
  }
  ~Loaded() { ZarvocFreeHints(&h); }
};

}  // namespace

TEST(ZarvocHints, LinesChangeTheirRanges)
{
  {
    Loaded l("1 10 * * 1\n");
    for (int i = 0; i < 100; ++i) {
      EXPECT_EQ(l.h.key[i], i < 10 ? 1 : 0) << i;
      EXPECT_EQ(l.h.rate[i], -1);
      EXPECT_EQ(l.h.peak[i], -1);
    }
  }
  {
    Loaded l("-10 -1 200000\n");
    EXPECT_EQ(l.h.rate[89], -1);
    EXPECT_EQ(l.h.rate[90], 200000);
    EXPECT_EQ(l.h.rate[99], 200000);
    EXPECT_EQ(l.h.key[0], 1);  // the first frame always asks for a key frame
  }
  {
    // Half of the input's own rate (10,000,000 x 25 / 100 = 2,500,000) on frames 20 to 50.
    Loaded a("50 20 50\n"), b("20 50 50\n");
    for (int i = 0; i < 100; ++i) {
      EXPECT_EQ(a.h.rate[i], i >= 19 && i <= 49 ? 1250000 : -1) << i;
      EXPECT_EQ(b.h.rate[i], a.h.rate[i]);
    }
  }
  {
    Loaded l("95 200 * 2.0\n");
    EXPECT_EQ(l.h.peak[93], -1);
    EXPECT_EQ(l.h.peak[94], 200);
    EXPECT_EQ(l.h.peak[99], 200);
  }
  {
    Loaded l("0 10 1\n500 600 1\nword\n\n7\n");
    for (int i = 0; i < 100; ++i)
      EXPECT_EQ(l.h.rate[i], -1);
  }
  {
    Loaded l("1 100 0\n", 0, 150);
    EXPECT_EQ(l.h.rate[0], 0);  // back to the automatic rate despite /D
    EXPECT_EQ(l.h.rate[99], 0);
  }
  {
    Loaded l("5 5 * * * * * * * 0.8\n6 6 * * * * * * * -1\n");
    EXPECT_FLOAT_EQ(l.h.gamma[4], 0.8f);
    EXPECT_FLOAT_EQ(l.h.gamma[5], 1.0f);
    EXPECT_FLOAT_EQ(l.h.gamma[3], 1.0f);
  }
  {
    // With /S11 the compressed frames are 11..110 of the input.
    Loaded l("11 20 * * 1\n1 5 * * 1\n", 10);
    for (int i = 0; i < 100; ++i)
      EXPECT_EQ(l.h.key[i], i < 10 ? 1 : 0) << i;
  }
  {
    Loaded l("3, 4, 5000, 1, 0, 8, 20, 16, 90, 1.5, 1\n");
    EXPECT_EQ(l.h.rate[2], 5000);
    EXPECT_EQ(l.h.peak[3], 100);
    EXPECT_EQ(l.h.contrast[2], 8);
    EXPECT_EQ(l.h.smoothness[2], 20);
    EXPECT_EQ(l.h.blackClamp[3], 16);
    EXPECT_EQ(l.h.brightness[3], 90);
    EXPECT_FLOAT_EQ(l.h.gamma[3], 1.5f);
    EXPECT_EQ(l.h.denoise[3], 1);
    EXPECT_EQ(l.h.contrast[4], 0);
  }
  ZarvocHints h;
  EXPECT_EQ(ZarvocLoadHintFile(&h, "Z:\\no\\such\\hints.txt", 0, 10, 10, 1000, 0, 300, 0, 0, 0, 0,
                               100, 1.0f, 0, 25, 1, 64, 48, 200),
            0);
  ZarvocFreeHints(&h);
}

TEST(ZarvocHints, RatesAndBudgets)
{
  EXPECT_EQ(ZarvocDRate(150, 10000000, 100, 25, 1), 3750000);
  EXPECT_EQ(ZarvocDRate(0, 10000000, 100, 25, 1), 0);
  EXPECT_EQ(ZarvocDRate(2000000, 10000000, 100, 25, 1), 2000000);
  // Default rates by area, frame rate, length and generation.
  EXPECT_EQ(ZarvocDefaultRate(640, 480, 25, 1, 100, 100, ~0ull >> 8), 460800);
  EXPECT_EQ(ZarvocDefaultRate(640, 480, 50, 1, 100, 100, ~0ull >> 8), 691200);
  EXPECT_EQ(ZarvocDefaultRate(640, 480, 25, 1, 100, 200, ~0ull >> 8), 307200);
  EXPECT_EQ(ZarvocDefaultRate(1920, 1080, 25, 1, 100, 200, ~0ull >> 8), 1555200);
  EXPECT_EQ(ZarvocDefaultRate(1920, 1080, 60, 1, 100, 200, ~0ull >> 8), 1944000);
  EXPECT_EQ(ZarvocDefaultRate(1920, 1080, 25, 1, 100, 100, ~0ull >> 8), 2332800);
  EXPECT_EQ(ZarvocDefaultRate(640, 480, 25, 1, 10, 200, ~0ull >> 8), 921600);  // under a second
  // Generation 2 never spends more than the input's own rate.
  EXPECT_EQ(ZarvocDefaultRate(640, 480, 25, 1, 100, 200, 400000), 100000);

  ZarvocHints h;
  ASSERT_EQ(ZarvocLoadHintFile(&h, "", 0, 100, 100, 10000000, 150, 250, 0, 0, 0, 0, 100, 1.0f, 0,
                               25, 1, 640, 480, 200),
            1);
  uint32_t target, peak;
  int32_t key;
  ZarvocFrameBudget(&h, 0, &target, &peak, &key);
  EXPECT_EQ(target, 150000u);
  EXPECT_EQ(peak, 375000u);  // /M2.5
  EXPECT_EQ(key, 1);
  ZarvocFrameBudget(&h, 1, &target, &peak, &key);
  EXPECT_EQ(key, 0);
  struct Peak {
    int32_t setting;
    uint32_t peak;
  } peaks[] = {{0, 450000}, {100, 150000}, {-5, 150000}, {1000, 1500000}, {20000000, 800000}};
  for (const Peak &p : peaks) {
    h.peakSetting = p.setting;
    ZarvocFrameBudget(&h, 3, &target, &peak, &key);
    EXPECT_EQ(peak, p.peak) << p.setting;
  }
  // Frames past the table (a raised output rate) keep the last entry's settings.
  ZarvocFrameBudget(&h, 250, &target, &peak, &key);
  EXPECT_EQ(target, 150000u);
  ZarvocFreeHints(&h);
}
