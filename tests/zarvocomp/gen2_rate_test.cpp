// Rate model of the generation-2 encoder: its first steps, its stops, its brackets and a search
// that converges on monotone and flat size curves without leaving the exponent range.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "zarvocomp/gen2/gen2enc.h"

namespace {

struct Model {
  ZarvoCompRateModel *m;
  Model(uint32_t interFloor = 100, uint32_t keyFloor = 400)
      : m(ZarvoCompRateModelCreate(interFloor, keyFloor))
  {
  }
  ~Model() { ZarvoCompRateModelFree(m); }
};

// Runs one frame search like the frame encoder: at most 16 passes, stop inside the tolerance.
// Returns the exponents used.
std::vector<double> Search(ZarvoCompRateModel *m, int key, int32_t target,
                           const std::function<int32_t(double)> &bytesOf, int32_t *last = nullptr)
{
  std::vector<double> used;
  ZarvoCompRateModelReset(m, key, target);
  const int32_t tol = std::max(10, target / 10);
  for (int pass = 0; pass < 16; pass++) {
    const double q = ZarvoCompRateModelQuality(m);
    EXPECT_TRUE(std::isfinite(q));
    used.push_back(std::log2(q));
    const int32_t bytes = bytesOf(q);
    if (last) *last = bytes;
    if (!ZarvoCompRateModelAddPoint(m, q, bytes, 0)) break;
    if (std::abs(bytes - target) <= tol) break;
  }
  return used;
}

TEST(Gen2RateModel, FloorsOfTheGeometry)
{
  uint32_t inter, key;
  ZarvoCompGen2RateFloors(1, 1, 5, false, false, &inter, &key);
  EXPECT_EQ(inter, (64u + 15) / 8);
  EXPECT_EQ(key, (100u + 35) / 8);
  ZarvoCompGen2RateFloors(4, 60, 34, true, true, &inter, &key);
  EXPECT_EQ(inter, (128u + 34 * 63) / 8);
  EXPECT_EQ(key, (400u + 2040 * 12) / 8);
}

TEST(Gen2RateModel, FirstStepsAndStops)
{
  Model a;
  // Target below the floor: one pass at exponent -12, then stop.
  ZarvoCompRateModelReset(a.m, 0, 50);
  EXPECT_DOUBLE_EQ(ZarvoCompRateModelQuality(a.m), std::exp2(-12.0));
  EXPECT_EQ(ZarvoCompRateModelAddPoint(a.m, std::exp2(-12.0), 120, 0), 0);

  // First frame starts at exponent -3; a first point at or below floor + 1 (and below the target)
  // is followed by last + 2.
  Model b;
  ZarvoCompRateModelReset(b.m, 0, 100000);
  EXPECT_DOUBLE_EQ(ZarvoCompRateModelQuality(b.m), 0.125);
  EXPECT_EQ(ZarvoCompRateModelAddPoint(b.m, 0.125, 150, 0), 1);
  EXPECT_DOUBLE_EQ(std::log2(ZarvoCompRateModelQuality(b.m)), -1.0);
  // Both below: last + 2, then 15, then a result still below ends the search.
  EXPECT_EQ(ZarvoCompRateModelAddPoint(b.m, 0.5, 160, 0), 1);
  EXPECT_DOUBLE_EQ(std::log2(ZarvoCompRateModelQuality(b.m)), 1.0);
  EXPECT_EQ(ZarvoCompRateModelAddPoint(b.m, 2.0, 170, 0), 1);
  EXPECT_DOUBLE_EQ(std::log2(ZarvoCompRateModelQuality(b.m)), 15.0);
  EXPECT_EQ(ZarvoCompRateModelAddPoint(b.m, std::exp2(15.0), 180, 0), 0);

  // Two points above the target: the bracket's low end is -12 with the floor as its size, and the
  // regula falsi probe lies inside it.
  Model c;
  ZarvoCompRateModelReset(c.m, 1, 1000);
  ZarvoCompRateModelAddPoint(c.m, 0.125, 8000, 0);
  const double e1 = std::log2(ZarvoCompRateModelQuality(c.m));
  EXPECT_LT(e1, -3.0);
  ZarvoCompRateModelAddPoint(c.m, std::exp2(e1), 4000, 0);
  EXPECT_EQ(c.m->state, 5);
  EXPECT_DOUBLE_EQ(c.m->lo, -12.0);
  EXPECT_DOUBLE_EQ(c.m->fLo, c.m->keyFloor - c.m->target);
  EXPECT_DOUBLE_EQ(c.m->hi, e1);
  EXPECT_GT(c.m->exponent, -12.0);
  EXPECT_LT(c.m->exponent, e1);
}

TEST(Gen2RateModel, ConvergesAndCarriesTheSlope)
{
  Model m(50, 200);
  // A size curve like an encoder's: bytes grow with quality, slower at the top.
  auto curve = [](double q) { return int32_t(300 + 40000 * std::pow(q, 0.45)); };
  int within = 0;
  size_t passes = 0;
  for (int frame = 0; frame < 20; frame++) {
    const int32_t target = 5000 + 1500 * (frame % 7);
    int32_t last = 0;
    const std::vector<double> used = Search(m.m, frame % 3 == 0, target, curve, &last);
    passes += used.size();
    for (double e : used) {
      EXPECT_GE(e, -12.0);
      EXPECT_LE(e, 15.0);
    }
    if (std::abs(last - target) <= std::max(10, target / 10)) within++;
  }
  EXPECT_EQ(within, 20);
  EXPECT_LT(passes, 20u * 6);
  EXPECT_GT(m.m->slope, 0.2);
  EXPECT_LT(m.m->slope, 0.8);
}

// Equal values on both bracket ends (a flat or stepped curve) never give an undefined exponent.
TEST(Gen2RateModel, EqualBracketValuesFallBackToBisection)
{
  const std::function<int32_t(double)> curves[] = {
      [](double) { return int32_t(9000); },
      [](double q) { return q < 0.01 ? int32_t(2000) : int32_t(9000); },
      [](double q) { return q < 1 ? int32_t(1000) : q < 64 ? int32_t(3000) : int32_t(3000); },
  };
  for (const auto &curve : curves) {
    Model m;
    for (int frame = 0; frame < 3; frame++) {
      const std::vector<double> used = Search(m.m, 0, 4000, curve);
      for (double e : used) {
        EXPECT_TRUE(std::isfinite(e));
        EXPECT_GE(e, -12.0);
        EXPECT_LE(e, 15.0);
      }
    }
  }
}

}  // namespace
