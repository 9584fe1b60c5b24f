// Generation-1 encoder pieces: code-table choice read back by the decoder's reader, choice-list
// pruning and bandwidth allocation properties with the hand-worked edge cases, block and region
// analysis, and the constant alpha plane.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "zarvo/gen1/gen1_syntax.h"
#include "zarvocomp/gen1/gen1enc.h"

namespace {

struct Written {
  uint32_t words[32] = {};
  uint32_t bits = 0, cost = 0;
  uint8_t codes[16], lengths[16];
};

Written WriteTable(const uint32_t *hist)
{
  Written out;
  ZarvoBitWriter w;
  ZarvoBitWriterInit(&w, out.words, 32);
  out.cost = ZarvoCompWriteBestTable16(&w, hist, out.codes, out.lengths);
  out.bits = uint32_t(ZarvoBitWriterBits(&w));
  ZarvoBitWriterFlush(&w);
  return out;
}

TEST(Gen1CodeTable, DecoderReadsBackTheReturnedCodesAndTheCostIsTheBitsWritten)
{
  std::mt19937 g(21);
  for (int i = 0; i < 20000; i++) {
    uint32_t hist[16];
    const int shape = i % 4;
    for (uint32_t &h : hist) {
      const uint32_t r = g();
      h = shape == 0 ? r % 50 : shape == 1 ? (r % 7 == 0 ? r % 5000 : 0) : shape == 2 ? r % 3 : (r >> 3) % (1u << (r % 14));
    }
    const Written wr = WriteTable(hist);
    ZarvoGen1Bits bits;
    ZarvoGen1BitsInit(&bits, reinterpret_cast<const uint8_t *>(wr.words), sizeof wr.words);
    ZarvoGen1Code code;
    ZarvoGen1ReadCodeTable(&code, &bits);
    ASSERT_EQ(bits.pos * 8 - bits.count, wr.bits) << "case " << i;
    uint32_t symbolBits = 0;
    for (uint32_t j = 0; j < 16; j++) {
      const uint8_t s = code.map[j];
      ASSERT_EQ(wr.codes[s], ZarvoGen1CodeValues[code.table][j]) << "case " << i << " rank " << j;
      ASSERT_EQ(wr.lengths[s], ZarvoGen1CodeLengths[code.table][j]) << "case " << i;
      symbolBits += hist[s] * wr.lengths[s];
    }
    // The cost counts the description and the symbols, not the selector nor the form flag.
    ASSERT_EQ(wr.cost, symbolBits + wr.bits - 4 - (code.table ? 1 : 0)) << "case " << i;
    // No table is cheaper.
    uint8_t order[16], desc[80];
    ZarvoCompSortSymbols16(order, hist);
    for (uint32_t t = 0; t < 16; t++) {
      uint32_t descBits;
      ASSERT_GE(ZarvoCompTableCost16(t, desc, hist, order, &descBits), wr.cost);
    }
  }
}

TEST(Gen1CodeTable, EdgeCases)
{
  // 16 zero counts: table 0 and only its selector.
  uint32_t zero[16] = {};
  Written wr = WriteTable(zero);
  EXPECT_EQ(wr.bits, 4u);
  EXPECT_EQ(wr.words[0], 0u);
  for (int s = 0; s < 16; s++) {
    EXPECT_EQ(wr.codes[s], s);
    EXPECT_EQ(wr.lengths[s], 4);
  }
  // n counts on symbol 9: table 1 in list form, k = 0, for n >= 3 (cost 7 + n); table 0 below.
  for (uint32_t n : {1u, 2u, 3u, 40u}) {
    uint32_t hist[16] = {};
    hist[9] = n;
    wr = WriteTable(hist);
    if (n < 3) {
      EXPECT_EQ(wr.bits, 4u) << n;
      EXPECT_EQ(wr.cost, 4 * n);
      continue;
    }
    EXPECT_EQ(wr.bits, 4u + 1 + 3 + 4) << n;
    // Selector 1, flag 1, k 0, symbol 9, bits first-lowest.
    EXPECT_EQ(wr.words[0], 1u | 1u << 4 | 0u << 5 | 9u << 8);
    EXPECT_EQ(wr.cost, 7 + n);
    EXPECT_EQ(wr.lengths[9], 1);
    EXPECT_EQ(wr.codes[9], 0);
  }
  // Equal counts keep ascending symbol order.
  uint32_t hist[16] = {};
  hist[3] = hist[11] = 5;
  hist[7] = 9;
  uint8_t order[16];
  ZarvoCompSortSymbols16(order, hist);
  EXPECT_EQ(order[0], 7);
  EXPECT_EQ(order[1], 3);
  EXPECT_EQ(order[2], 11);
  EXPECT_EQ(order[3], 0);
}

std::vector<ZarvoCompGen1Choice> RandomList(std::mt19937 &g, uint32_t n)
{
  std::vector<ZarvoCompGen1Choice> e(n);
  for (auto &c : e) c = {g() % 20000, g() % 100000, uint16_t(g() % 16), uint8_t(g() % 10)};
  return e;
}

TEST(Gen1Choices, HullStaircaseAndThinningKeepTheirShapes)
{
  std::mt19937 g(5);
  for (int i = 0; i < 20000; i++) {
    std::vector<ZarvoCompGen1Choice> e = RandomList(g, 1 + g() % 40);
    if (i % 5 == 0) e.back().error = 0;
    const uint32_t cheapest =
        std::min_element(e.begin(), e.end(), [](auto &a, auto &b) {
          return a.cost < b.cost || (a.cost == b.cost && a.error < b.error);
        })->cost;
    const uint32_t best = std::min_element(e.begin(), e.end(), [](auto &a, auto &b) {
                            return a.error < b.error;
                          })->error;
    std::vector<ZarvoCompGen1Choice> s = e;
    const uint32_t n = ZarvoCompGen1LowerHull(e.data(), uint32_t(e.size()));
    ASSERT_GE(n, 1u);
    EXPECT_EQ(e[0].cost, cheapest);
    EXPECT_EQ(e[n - 1].error, best);
    for (uint32_t k = 1; k < n; k++) {
      ASSERT_GT(e[k].cost, e[k - 1].cost);
      ASSERT_LT(e[k].error, e[k - 1].error);
      if (k >= 2) {
        const double a = double(e[k - 2].error - e[k - 1].error) / (e[k - 1].cost - e[k - 2].cost);
        const double b = double(e[k - 1].error - e[k].error) / (e[k].cost - e[k - 1].cost);
        ASSERT_LE(b, a * (1 + 1e-12)) << "slopes never rise";
      }
    }
    const uint32_t m = ZarvoCompGen1Staircase(s.data(), uint32_t(s.size()));
    ASSERT_GE(m, 1u);
    EXPECT_EQ(s[0].cost, cheapest);
    for (uint32_t k = 1; k < m; k++) {
      ASSERT_GT(s[k].cost, s[k - 1].cost);
      ASSERT_LT(s[k].error, s[k - 1].error);
    }
    std::vector<ZarvoCompGen1Choice> t = s;
    const uint32_t limit = 1 + g() % 6;
    const uint32_t thin = ZarvoCompGen1ThinChoices(t.data(), m, limit);
    ASSERT_EQ(thin, std::min(m, limit));
    EXPECT_EQ(t[0].cost, s[0].cost);
    if (limit > 1 && m > 1) {
      EXPECT_EQ(t[thin - 1].cost, s[m - 1].cost);
    }
  }
  // Equal costs prune to the lowest error alone.
  ZarvoCompGen1Choice same[3] = {{50, 9, 0, 6}, {50, 4, 0, 8}, {50, 7, 0, 9}};
  ASSERT_EQ(ZarvoCompGen1LowerHull(same, 3), 1u);
  EXPECT_EQ(same[0].error, 4u);
}

void FillRecord(ZarvoCompGen1BlockRecord &r, const std::vector<ZarvoCompGen1Choice> &e)
{
  r = ZarvoCompGen1BlockRecord{};
  r.count = int8_t(e.size());
  for (size_t k = 0; k < e.size(); k++) {
    r.types[k] = e[k].type;
    r.params[k] = e[k].param;
    r.costs[k] = e[k].cost;
    r.errors[k] = e[k].error;
  }
}

TEST(Gen1Allocation, StaysNearTheBudgetAndSpendsItWhereItSavesMost)
{
  std::mt19937 g(9);
  for (int i = 0; i < 300; i++) {
    const uint32_t count = 1 + g() % 300;
    std::vector<ZarvoCompGen1BlockRecord> recs(count);
    uint64_t cheapest = 0, dearest = 0;
    uint32_t largestStep = 0;
    for (auto &r : recs) {
      std::vector<ZarvoCompGen1Choice> e = RandomList(g, 1 + g() % 12);
      e.resize(ZarvoCompGen1LowerHull(e.data(), uint32_t(e.size())));
      FillRecord(r, e);
      cheapest += e.front().cost;
      dearest += e.back().cost;
      for (size_t k = 1; k < e.size(); k++) largestStep = std::max(largestStep, e[k].cost - e[k - 1].cost);
    }
    const uint32_t target = uint32_t(g() % (dearest / 2048 + 10));
    ZarvoCompGen1AllocateBandwidth(recs.data(), count, target);
    const int64_t budget = int64_t(target) * 2048, tolerance = budget / 10;
    int64_t spent = 0;
    bool exhausted = true;
    for (auto &r : recs) {
      ASSERT_GE(r.chosen, 0);
      ASSERT_LT(r.chosen, r.count);
      EXPECT_EQ(r.finalCost, r.costs[r.chosen]);
      EXPECT_EQ(r.finalError, r.errors[r.chosen]);
      EXPECT_EQ(r.finalType, r.types[r.chosen]);
      spent += r.finalCost;
      exhausted = exhausted && r.chosen == r.count - 1;
    }
    if (int64_t(cheapest) >= budget) {
      // Nothing left to spend from the start: every step taken saves at least 4096.
      for (auto &r : recs)
        for (int k = 0; k < r.chosen; k++) {
          EXPECT_GE(int64_t(r.errors[k]) - r.errors[k + 1], 4096);
        }
    }
    // Below the budget only when every list is used up; above it by at most the tolerance and
    // one step.
    if (spent < budget) {
      EXPECT_TRUE(exhausted);
    }
    EXPECT_LT(spent, std::max(budget, int64_t(cheapest)) + tolerance + int64_t(largestStep) + 1);
  }
}

TEST(Gen1Allocation, EdgeCases)
{
  ZarvoCompGen1BlockRecord r[3];
  // Target 0: every record keeps its cheapest choice; a single choice is never queued.
  FillRecord(r[0], {{100, 90000, 0, 6}, {3000, 100, 1, 5}});
  FillRecord(r[1], {{100, 5000, 0, 6}});
  ZarvoCompGen1AllocateBandwidth(r, 2, 0);
  EXPECT_EQ(r[0].chosen, 0);
  EXPECT_EQ(r[1].chosen, 0);
  EXPECT_EQ(r[1].finalType, 6u);
  // 2^20 bytes or more: no limit, the lists are used up.
  FillRecord(r[0], {{100, 90000, 0, 6}, {3000, 100, 1, 5}, {9000, 0, 0, 9}});
  ZarvoCompGen1AllocateBandwidth(r, 1, 1u << 20);
  EXPECT_EQ(r[0].chosen, 2);
  ZarvoCompGen1AllocateBandwidth(r, 1, 0xFFFFFFFFu);
  EXPECT_EQ(r[0].chosen, 2);
  // Equal slopes: the record queued later goes first. One byte of budget pays one step.
  FillRecord(r[0], {{0, 4000, 0, 6}, {2048, 0, 0, 9}});
  FillRecord(r[1], {{0, 4000, 0, 6}, {2048, 0, 0, 9}});
  ZarvoCompGen1AllocateBandwidth(r, 2, 1);
  EXPECT_EQ(r[0].chosen, 0);
  EXPECT_EQ(r[1].chosen, 1);
}

TEST(Gen1Merge, TwentyFourPixelPlaneAndEmptyRegionLists)
{
  // A grayscale 24 x 16 plane: three 8x8 columns, one region; the third column is never merged
  // and its cost (145 bytes) comes off the second allocation's budget of 150 bytes.
  ZarvoCompGen1BlockRecord blocks[6], region[1];
  auto reset = [&](uint32_t thirdColumnCost) {
    for (int i = 0; i < 6; i++) {
      FillRecord(blocks[i], {{(i % 3 == 2 ? thirdColumnCost : 20 * 2048u), 0, 0, 9}});
      blocks[i].finalType = 9;
      blocks[i].finalCost = blocks[i].costs[0];
      blocks[i].finalError = 0;
    }
  };
  reset(145 * 1024);
  FillRecord(region[0], {{10 * 2048, 5000, 77, 6}});
  ZarvoCompGen1MergePlanes(blocks, region, 24, 16, 16, 8, 1, 0, ZCF_GRAYSCALE, 150);
  EXPECT_EQ(region[0].count, 2);
  EXPECT_EQ(region[0].finalType, 6u);
  EXPECT_EQ(blocks[0].finalType, 1u);
  EXPECT_EQ(blocks[0].finalParam, 77u);
  EXPECT_EQ(blocks[1].finalType, 6u);
  EXPECT_EQ(blocks[3].finalType, 1u);
  EXPECT_EQ(blocks[3].finalCost, 0u);
  EXPECT_EQ(blocks[4].finalType, 1u);
  EXPECT_EQ(blocks[2].finalType, 9u);
  EXPECT_EQ(blocks[5].finalType, 9u);
  // With the third column cheap the budget pays for the split.
  reset(0);
  FillRecord(region[0], {{10 * 2048, 5000, 77, 6}});
  ZarvoCompGen1MergePlanes(blocks, region, 24, 16, 16, 8, 1, 0, ZCF_GRAYSCALE, 150);
  EXPECT_EQ(region[0].finalType, uint32_t(ZG1_SPLIT));
  EXPECT_EQ(blocks[0].finalType, 9u);
  // An empty region list gets only the split and keeps the 8x8 decisions.
  FillRecord(region[0], {});
  ZarvoCompGen1MergePlanes(blocks, region, 24, 16, 16, 8, 1, 0, ZCF_GRAYSCALE, 0);
  EXPECT_EQ(region[0].count, 1);
  EXPECT_EQ(region[0].finalType, uint32_t(ZG1_SPLIT));
  EXPECT_EQ(blocks[1].finalType, 9u);
}

ZarvoCompGen1PlaneModel Model()
{
  ZarvoCompGen1PlaneModel m;
  ZarvoCompGen1InitModel(&m, ZG1_MODEL_Y);
  ZarvoCompGen1PreparePlaneModel(&m);
  m.valueCost = 1500;
  return m;
}

bool HasType(const ZarvoCompGen1Choice *e, uint32_t n, uint8_t type)
{
  for (uint32_t i = 0; i < n; i++)
    if (e[i].type == type) return true;
  return false;
}

TEST(Gen1Analysis, BlockAndRegionChoices)
{
  const ZarvoCompGen1PlaneModel m = Model();
  // Worked model costs: 256 x 4 x 17 / 40 = 435 for the type cost.
  EXPECT_EQ(m.typeCost, 435u);
  EXPECT_EQ(m.patternCost, 13056u);  // 256 x 4 x 510 / 40
  std::mt19937 g(3);
  uint8_t block[64], other[64];
  for (int i = 0; i < 64; i++) block[i] = uint8_t(g()), other[i] = uint8_t(g());
  ZarvoCompGen1Choice e[64];
  // Key frame: no skip, motion copy or residual.
  uint32_t n = ZarvoCompGen1BlockChoices(e, block, nullptr, nullptr, &m);
  EXPECT_FALSE(HasType(e, n, 0) || HasType(e, n, 2) || HasType(e, n, 7));
  EXPECT_TRUE(HasType(e, n, 9));
  // Equal to the co-located block: skip alone.
  n = ZarvoCompGen1BlockChoices(e, block, other, block, &m);
  ASSERT_EQ(n, 1u);
  EXPECT_EQ(e[0].type, 0);
  // One value: flat alone on a key frame, skip and flat on an inter frame.
  uint8_t flat[64];
  std::memset(flat, 91, 64);
  n = ZarvoCompGen1BlockChoices(e, flat, nullptr, nullptr, &m);
  ASSERT_EQ(n, 1u);
  EXPECT_EQ(e[0].type, 6);
  EXPECT_EQ(e[0].param, 91);
  EXPECT_EQ(e[0].error, 0u);
  n = ZarvoCompGen1BlockChoices(e, flat, other, other, &m);
  ASSERT_EQ(n, 2u);
  EXPECT_EQ(e[0].type, 0);
  EXPECT_EQ(e[1].type, 6);
  // Two values: a two-colour choice of error 0 with the pair high x 256 + low.
  uint8_t two[64];
  for (int i = 0; i < 64; i++) two[i] = (i * 7) % 3 ? 40 : 200;
  n = ZarvoCompGen1BlockChoices(e, two, nullptr, nullptr, &m);
  ASSERT_TRUE(HasType(e, n, 8));
  for (uint32_t i = 0; i < n; i++)
    if (e[i].type == 8) {
      EXPECT_EQ(e[i].error, 0u);
      EXPECT_EQ(e[i].param, 200 * 256 + 40);
    }
  // A region whose half-resolution image up-sampled equals the reference gets no choices.
  uint8_t region[256], half[64];
  for (int i = 0; i < 64; i++) half[i] = uint8_t(g());
  for (int y = 0; y < 16; y++)
    for (int x = 0; x < 16; x++) region[16 * y + x] = half[(y / 2) * 8 + x / 2];
  EXPECT_EQ(ZarvoCompGen1RegionChoices(e, region, region, &m), 0u);
  n = ZarvoCompGen1RegionChoices(e, region, nullptr, &m);
  ASSERT_GE(n, 1u);
  EXPECT_EQ(e[n - 1].error, 0u) << "the raw half-resolution image is exact here";
}

TEST(Gen1Analysis, MotionSearchStaysInsideThePlane)
{
  const uint32_t w = 64, h = 64;
  std::vector<uint8_t> ref(w * h);
  std::mt19937 g(4);
  for (auto &v : ref) v = uint8_t(g());
  struct Case {
    uint32_t bx, by;
    int dx, dy;
  } cases[] = {{0, 0, 5, 7}, {7, 7, -4, -6}, {3, 4, -13, 11}};
  for (const Case &k : cases) {
    uint8_t block[64];
    for (int y = 0; y < 8; y++)
      for (int x = 0; x < 8; x++)
        block[8 * y + x] = ref[(k.by * 8 + y + k.dy) * w + k.bx * 8 + x + k.dx];
    ZarvoCompGen1BlockRecord r{};
    ZarvoCompGen1MotionSearch(&r, block, ref.data(), w, h, k.bx, k.by);
    EXPECT_EQ(r.motionX, k.dx);
    EXPECT_EQ(r.motionY, k.dy);
  }
}

TEST(Gen1Plane, ConstantAlphaPlaneIsOneWord)
{
  ZarvoCompGen1State s{};
  std::vector<uint8_t> src(48 * 32, 255), recon(48 * 32, 0);
  uint32_t out[4] = {};
  ZarvoCompGen1PlaneModel m = Model();
  const uint32_t bytes = ZarvoCompGen1EncodePlane(recon.data(), reinterpret_cast<uint8_t *>(out),
                                                  sizeof out, &s, nullptr, src.data(), nullptr, 48,
                                                  32, &m, ZG1F_LATER | ZG1F_CONST_ALPHA);
  EXPECT_EQ(bytes, 4u);
  EXPECT_EQ(out[0], 0x1FFu);
  EXPECT_TRUE(recon == src);
  // An output buffer too small fails the plane instead of running past it.
  EXPECT_EQ(ZarvoCompGen1EncodePlane(recon.data(), reinterpret_cast<uint8_t *>(out), 0, &s,
                                     nullptr, src.data(), nullptr, 48, 32, &m,
                                     ZG1F_LATER | ZG1F_CONST_ALPHA),
            0u);
}

}  // namespace
