// Size estimate: the histogram cost's edge cases, unchanged and barely changed frames, flat key
// frames, which planes take part, and the same estimate on 1 and 8 threads.
#include <memory>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "zarvocomp/bits.h"
#include "zarvocomp/intake.h"

namespace {

// Gives the expected cost of a plane in which all count samples share one value. Slots 0 to 255
// are the bins and slot 256 must hold their total.
int64_t CostOfOneValue(uint32_t value, uint32_t count)
{
  uint32_t h[257] = {};
  h[value] = count;
  h[256] = count;
  return ZarvoCompHistogramBytes(h);
}

TEST(ZarvoCompEstimate, HistogramCostEdgeCases)
{
  uint32_t empty[257] = {};
  // The call changes its argument even when it holds no samples: bins 0 and 255 each gain 1, so
  // the total becomes 2.
  EXPECT_EQ(ZarvoCompHistogramBytes(empty), 0);
  EXPECT_EQ(empty[0], 1u);
  EXPECT_EQ(empty[255], 1u);
  EXPECT_EQ(empty[256], 2u);

  uint32_t one[257] = {};
  one[100] = 5000;
  one[256] = 5000;
  ZarvoCompHistogramBytes(one);
  EXPECT_EQ(one[97], 5000u) << "the window starting at v - 3 holds the samples";
  EXPECT_EQ(one[100], 0u);
  EXPECT_EQ(one[0], 1u);
  EXPECT_EQ(one[255], 1u);
  // The 5000 samples plus the one added at each end.
  EXPECT_EQ(one[256], 5002u);

  // Two equally frequent far-apart values cost about one bit per sample.
  uint32_t two[257] = {};
  two[20] = two[200] = 8000;
  two[256] = 16000;
  int64_t bytes = ZarvoCompHistogramBytes(two);
  // 16000 samples at one bit each are 16000 / 8 = 2000 bytes; the upper bound leaves 10 bytes for
  // overhead.
  EXPECT_GE(bytes, 2000);
  EXPECT_LE(bytes, 2010);
}

struct Frame {
  std::vector<uint8_t> planes[ZPLANE_COUNT];
  Frame(uint32_t luma, uint32_t chroma, uint8_t value)
  {
    // Every plane other than Cr and Cb has the luma size.
    for (int p = 0; p < ZPLANE_COUNT; ++p)
      planes[p].assign((p == ZPLANE_CR || p == ZPLANE_CB) ? chroma : luma, value);
  }
};

// Without prev this makes a key frame request. The request only points into the frames and work,
// so they must outlive it. Alpha and HDR stay 0 until the caller sets them.
ZarvoCompEstimateRequest Request(ZarvoCompHistogramWork *work, const Frame &f, const Frame *prev,
                                 uint32_t luma, uint32_t chroma)
{
  ZarvoCompEstimateRequest r{};
  for (int p = 0; p < ZPLANE_COUNT; ++p) {
    r.planes[p] = f.planes[p].data();
    r.previous[p] = prev ? prev->planes[p].data() : nullptr;
  }
  r.keyFrame = prev ? 0 : 1;
  r.chroma = 1;
  r.lumaArea = luma;
  r.chromaArea = chroma;
  r.work = work;
  return r;
}

TEST(ZarvoCompEstimate, ChangedPixelsOnly)
{
  auto work = std::make_unique<ZarvoCompHistogramWork>();
  const uint32_t luma = 96 * 64, chroma = 48 * 32;
  std::mt19937 rng(3);
  Frame a(luma, chroma, 0);
  // Values lie in 10 to 209, so the deltas below give 7 to 212 and never wrap.
  for (auto &plane : a.planes)
    for (auto &v : plane)
      v = uint8_t(10 + rng() % 200);
  // A shift of up to 2 either way counts as unchanged and costs nothing; at 3 every pixel counts.
  for (int32_t delta : {0, 1, -2, 2, 3, -3}) {
    Frame b = a;
    for (auto &plane : b.planes)
      for (auto &v : plane)
        v = uint8_t(v + delta);
    auto r = Request(work.get(), b, &a, luma, chroma);
    r.alpha = r.hdr = 1;
    uint32_t estimate = ZarvoCompAnalyseFrame(&r);
    if (delta >= -2 && delta <= 2)
      EXPECT_EQ(estimate, 0u) << delta;
    else
      EXPECT_GT(estimate, luma / 2) << delta;
  }
  // A change in one chunk near the end is found, and costs 9/2 of its histogram.
  Frame c = a;
  c.planes[ZPLANE_Y][luma - 5] += 50;
  uint32_t h[257] = {};
  // The histogram takes the new pixel value, not the difference. Reading it back from the plane
  // also covers a wrap, such as 209 + 50 stored as 3.
  h[c.planes[ZPLANE_Y][luma - 5]] = 1;
  h[256] = 1;
  int64_t single = ZarvoCompHistogramBytes(h);
  EXPECT_EQ(ZarvoCompDiffEntropy(work.get(), c.planes[ZPLANE_Y].data(), a.planes[ZPLANE_Y].data(),
                                 luma, 2),
            uint32_t(single * 9 >> 1));
}

TEST(ZarvoCompEstimate, FlatKeyFrameCostsOneValuedHistograms)
{
  auto work = std::make_unique<ZarvoCompHistogramWork>();
  for (uint32_t w : {64u, 1920u}) {
    // Width 64 gives 64 * (36 + 8) = 2816 luma and 704 chroma samples.
    uint32_t luma = w * (w * 9 / 16 + 8), chroma = luma / 4;
    Frame f(luma, chroma, 90);
    auto r = Request(work.get(), f, nullptr, luma, chroma);
    uint32_t yOnly = [&] {
      // Works on a copy so that r keeps chroma on for the checks below.
      auto q = r;
      q.chroma = 0;
      return ZarvoCompAnalyseFrame(&q);
    }();
    EXPECT_EQ(yOnly, uint32_t(CostOfOneValue(90, luma)));
    // Generation 2 without alpha and HDR: Y + Cr + Cb.
    EXPECT_EQ(ZarvoCompAnalyseFrame(&r),
              uint32_t(CostOfOneValue(90, luma) + 2 * CostOfOneValue(90, chroma)));
    // Alpha and HDR each add one luma-sized plane, hence three luma costs.
    r.alpha = 1;
    r.hdr = 1;
    EXPECT_EQ(ZarvoCompAnalyseFrame(&r),
              uint32_t(3 * CostOfOneValue(90, luma) + 2 * CostOfOneValue(90, chroma)));
    EXPECT_LT(ZarvoCompAnalyseFrame(&r), 40u) << "however large the plane";
  }
}

TEST(ZarvoCompEstimate, SameOnOneAndEightThreads)
{
  auto work = std::make_unique<ZarvoCompHistogramWork>();
  // 77013 luma and 19253 chroma samples, neither of which divides evenly among 8 threads.
  const uint32_t luma = 1000 * 77 + 13, chroma = luma / 4;
  std::mt19937 rng(9);
  Frame a(luma, chroma, 0), b(luma, chroma, 0);
  for (int p = 0; p < ZPLANE_COUNT; ++p) {
    for (auto &v : a.planes[p])
      v = uint8_t(rng() % 64);
    // Every seventh pixel rises by 0 to 8, at most to 71, so nothing wraps; rises of 0 to 2 still
    // count as unchanged.
    for (size_t i = 0; i < b.planes[p].size(); ++i)
      b.planes[p][i] = uint8_t(a.planes[p][i] + (i % 7 == 0 ? rng() % 9 : 0));
  }
  uint32_t results[2][2];
  // The setter returns the previous count, which is put back before the checks.
  int32_t before = ZarvoCompSetThreadCount(1);
  for (int pass = 0; pass < 2; ++pass) {
    ZarvoCompSetThreadCount(pass ? 8 : 1);
    auto key = Request(work.get(), a, nullptr, luma, chroma);
    auto delta = Request(work.get(), b, &a, luma, chroma);
    key.alpha = delta.alpha = 1;
    results[pass][0] = ZarvoCompAnalyseFrame(&key);
    results[pass][1] = ZarvoCompAnalyseFrame(&delta);
  }
  ZarvoCompSetThreadCount(before);
  EXPECT_EQ(results[0][0], results[1][0]);
  EXPECT_EQ(results[0][1], results[1][1]);
  // The key frame counts every pixel, the inter frame only the few that changed enough.
  EXPECT_GT(results[0][0], results[0][1]);
  EXPECT_GT(results[0][1], 0u);
}

}  // namespace
