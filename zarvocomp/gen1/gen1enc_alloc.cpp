// Rate-distortion core of the generation-1 encoder: pruning choice lists to their useful points,
// the greedy bandwidth allocation over all blocks of a frame (error saved per bit, largest
// first), and the merge that offers each 16x16 region its half-resolution codings next to its four
// 8x8 decisions.
#include <utility>

#include "foundation/foundation.h"
#include "zarvocomp/gen1/gen1enc.h"

namespace {

// Fills the gap with the last entry, so order is lost and slot j now holds an entry not yet
// tested; the callers' loops look at j again without advancing.
void Remove(ZarvoCompGen1Choice *e, uint32_t &count, uint32_t j)
{
  e[j] = e[--count];
}

}  // namespace

// Each pass starts at the point placed last and takes the steepest error drop per cost, so the
// result has rising costs, falling errors and slopes that never grow. For cost/error points 0/100,
// 10/50, 20/40 and 30/0 it keeps 10/50 (slope 5), then 30/0 (slope 2.5 against 1), and 20/40 is
// dropped. The list is reordered in place and only the returned number of entries counts.
uint32_t ZarvoCompGen1LowerHull(ZarvoCompGen1Choice *e, uint32_t count)
{
  if (count == 0) return 0;
  uint32_t first = 0, smallest = 0x7FFFFFF;
  for (uint32_t j = 0; j < count; j++) {
    if (e[j].cost < e[first].cost || (e[j].cost == e[first].cost && e[j].error < e[first].error))
      first = j;
    if (e[j].error < smallest) smallest = e[j].error;
  }
  std::swap(e[0], e[first]);
  if (e[0].error == smallest) return 1;
  for (uint32_t i = 1;; i++) {
    const ZarvoCompGen1Choice cur = e[i - 1];
    int64_t best = -1;
    double bestSlope = 0;
    int32_t bestDiff = 0;
    for (uint32_t j = i; j < count;) {
      const int32_t diff = int32_t(e[j].cost - cur.cost);
      if (diff <= 0 || e[j].error >= cur.error) {
        Remove(e, count, j);
        continue;
      }
      const double slope = double(cur.error - e[j].error) / double(diff);
      // On equal slopes the shorter step wins, so points on one line stay separate steps for the
      // allocation.
      if (best < 0 || slope > bestSlope || (slope == bestSlope && diff < bestDiff)) {
        best = j;
        bestSlope = slope;
        bestDiff = diff;
      }
      j++;
    }
    // The smallest error always survives, so a candidate is found until it is placed.
    if (best < 0) return i;
    std::swap(e[i], e[best]);
    if (e[i].error == smallest) return i + 1;
  }
}

// Unlike the hull, this keeps a point that merely costs more and errs less than the one before:
// 0/100, 10/50, 20/40 and 30/0 all stay. Region lists use it because the merge still has an entry
// to add and takes the hull only then.
uint32_t ZarvoCompGen1Staircase(ZarvoCompGen1Choice *e, uint32_t count)
{
  uint32_t curCost = 0x100000, curError = 0x7FFFFFF;
  int64_t first = -1;
  for (uint32_t j = 0; j < count; j++) {
    if (e[j].cost < curCost || (e[j].cost == curCost && e[j].error < curError)) {
      curCost = e[j].cost;
      curError = e[j].error;
      first = j;
    }
  }
  if (first < 0) return 0;
  std::swap(e[0], e[first]);
  curCost = e[0].cost;
  curError = e[0].error;
  if (curError == 0) return 1;
  for (uint32_t i = 1; i < count; i++) {
    int64_t best = -1;
    for (uint32_t j = i; j < count;) {
      if (e[j].cost < curCost || e[j].error > curError) {
        Remove(e, count, j);
        continue;
      }
      if (e[j].cost > curCost && e[j].error < curError &&
          (best < 0 || e[j].cost < e[best].cost ||
           (e[j].cost == e[best].cost && e[j].error < e[best].error)))
        best = j;
      j++;
    }
    if (best < 0) return i;
    std::swap(e[i], e[best]);
    curCost = e[i].cost;
    curError = e[i].error;
    if (curError == 0) return i + 1;
  }
  return count;
}

// Keeps the first and last entries and spreads the others evenly: 40 entries cut to 32 take source
// 1 for k = 1, 5 for k = 4 and 39 for k = 31. The source index is never below k, so copying
// forward in place overwrites nothing still needed.
uint32_t ZarvoCompGen1ThinChoices(ZarvoCompGen1Choice *e, uint32_t count, uint32_t limit)
{
  if (count <= limit) return count;
  if (limit <= 1) return limit;
  for (uint32_t k = 1; k < limit; k++) e[k] = e[k * (count - 1) / (limit - 1)];
  return limit;
}

// Packs the parallel arrays into choices for the hull and back. The count must not exceed
// ZG1_MAX_CHOICES, the size of the local list; array slots past the returned count keep stale
// values.
uint32_t ZarvoCompGen1HullRecord(uint32_t count, uint8_t *types, uint16_t *params,
                                 uint32_t *costs, uint32_t *errors)
{
  ZarvoCompGen1Choice e[ZG1_MAX_CHOICES];
  for (uint32_t i = 0; i < count; i++) e[i] = {costs[i], errors[i], params[i], types[i]};
  count = ZarvoCompGen1LowerHull(e, count);
  for (uint32_t i = 0; i < count; i++) {
    types[i] = e[i].type;
    params[i] = e[i].param;
    costs[i] = e[i].cost;
    errors[i] = e[i].error;
  }
  return count;
}

namespace {

// Error saved per cost unit by going from choice k to k + 1. stepCost must already hold the cost
// difference of that same step, which the hull keeps above zero.
double StepKey(const ZarvoCompGen1BlockRecord &r, int k)
{
  return double(int32_t(r.errors[k] - r.errors[k + 1])) / double(r.stepCost);
}

}  // namespace

// Every record starts at its cheapest choice, and the tree holds at most one pending step per
// record. Taking the best step first works because the slopes within a list never grow, so a later
// step cannot be worth more than the one hiding it. For 1000 bytes the budget is 2048000 and the
// tolerance 204800. If the tree cannot be set up, the cheapest choices stand.
void ZarvoCompGen1AllocateBandwidth(ZarvoCompGen1BlockRecord *records, uint32_t count,
                                    uint32_t targetBytes)
{
  // The budget in 1/256 bit, computed wide: a product past 2^31 means "no limit".
  const int64_t wide = int64_t(targetBytes) * 2048;
  int32_t budget, tolerance;
  if (wide > 0x7FFFFFFF) {
    budget = tolerance = 0x7FFFFFFF;
  } else {
    budget = int32_t(wide);
    tolerance = budget / 10;
  }
  PrioTree tree{};
  const bool haveTree = UtilPrioTreeInit(&tree, count ? count : 1) != 0;
  int64_t left = budget;
  for (uint32_t i = 0; i < count; i++) {
    ZarvoCompGen1BlockRecord &r = records[i];
    r.chosen = 0;
    if (r.count <= 0) continue;
    left -= r.costs[0];
    if (r.count > 1 && haveTree) {
      r.stepCost = r.costs[1] - r.costs[0];
      UtilPrioTreeInsert(&tree, int32_t(i), StepKey(r, 0));
    }
  }
  // The budget may be overrun by less than a tenth; past zero, the test below lets only steps with
  // a large error drop continue.
  while (haveTree && (left > 0 || (left < 0 ? -left : left) < tolerance)) {
    PrioTreeNode *node = UtilPrioTreePopMax(&tree);
    if (!node) break;
    ZarvoCompGen1BlockRecord &r = records[node->value];
    const int k = r.chosen;
    if (left <= 0 && int64_t(r.errors[k]) - int64_t(r.errors[k + 1]) < 4096) break;
    r.chosen = int8_t(k + 1);
    left -= r.stepCost;
    if (k + 2 < r.count) {
      r.stepCost = r.costs[k + 2] - r.costs[k + 1];
      UtilPrioTreeInsert(&tree, node->value, StepKey(r, k + 1));
    }
  }
  if (haveTree) UtilPrioTreeReset(&tree);
  for (uint32_t i = 0; i < count; i++) {
    ZarvoCompGen1BlockRecord &r = records[i];
    if (r.count <= 0) {
      r.finalType = ZG1_SPLIT;
      r.finalParam = r.finalCost = r.finalError = 0;
      continue;
    }
    r.finalType = r.types[r.chosen];
    r.finalParam = r.params[r.chosen];
    r.finalCost = r.costs[r.chosen];
    r.finalError = r.errors[r.chosen];
  }
}

// Needs the final fields of the blocks, so the bandwidth allocation must have run over them first.
// Both arrays hold their planes back to back in the order built here, and b and r step through
// them by each plane's own counts.
void ZarvoCompGen1MergePlanes(ZarvoCompGen1BlockRecord *blocks, ZarvoCompGen1BlockRecord *regions,
                              uint32_t w, uint32_t h, uint32_t cw, uint32_t ch,
                              uint32_t lumaRegions, uint32_t chromaRegions, uint32_t f,
                              uint32_t targetBytes)
{
  struct PlaneSpan {
    uint32_t w, h;
  } planes[4];
  int n = 0;
  planes[n++] = {w, h};
  if (!(f & ZCF_GRAYSCALE)) planes[n++] = {cw, ch}, planes[n++] = {cw, ch};
  if (f & ZCF_ALPHA) planes[n++] = {w, h};
  uint64_t uncovered = 0;
  uint32_t regionCount = 0;
  ZarvoCompGen1BlockRecord *b = blocks, *r = regions;
  for (int p = 0; p < n; p++) {
    const uint32_t bw = planes[p].w / 8, bh = planes[p].h / 8;
    const uint32_t rw = planes[p].w / 16, rh = planes[p].h / 16;
    for (uint32_t ry = 0; ry < rh; ry++)
      for (uint32_t rx = 0; rx < rw; rx++) {
        ZarvoCompGen1BlockRecord &reg = r[ry * rw + rx];
        const ZarvoCompGen1BlockRecord *q[4] = {
            &b[2 * ry * bw + 2 * rx], &b[2 * ry * bw + 2 * rx + 1],
            &b[(2 * ry + 1) * bw + 2 * rx], &b[(2 * ry + 1) * bw + 2 * rx + 1]};
        uint32_t cost = 0, error = 0;
        for (auto *k : q) cost += k->finalCost, error += k->finalError;
        // The new entry needs a free slot: the region analysis stores at most 31 choices, so i
        // stays within the 32. An empty list ends up with the split alone.
        const int i = reg.count < 0 ? 0 : reg.count;
        reg.types[i] = ZG1_SPLIT;
        reg.params[i] = 0;
        reg.costs[i] = cost;
        reg.errors[i] = error;
        reg.count = int8_t(ZarvoCompGen1HullRecord(uint32_t(i + 1), reg.types, reg.params,
                                                   reg.costs, reg.errors));
      }
    // Blocks beyond the last whole region keep their own decision. A plane 40 wide has 5 block
    // columns but 2 region columns, so column 4 lies outside.
    for (uint32_t y = 0; y < bh; y++)
      for (uint32_t x = 0; x < bw; x++)
        if (x >= 2 * rw || y >= 2 * rh) uncovered += b[y * bw + x].finalCost;
    b += bw * bh;
    r += rw * rh;
    regionCount += rw * rh;
  }
  (void)lumaRegions;
  (void)chromaRegions;
  // The uncovered blocks' cost goes from 1/256 bit to bytes and comes off the target first. If
  // nothing is left, a zero budget leaves each region at its cheapest choice.
  const int64_t target = int64_t(targetBytes) - int64_t(uncovered / 2048);
  ZarvoCompGen1AllocateBandwidth(regions, regionCount, target > 0 ? uint32_t(target) : 0);
  b = blocks;
  r = regions;
  for (int p = 0; p < n; p++) {
    const uint32_t bw = planes[p].w / 8, bh = planes[p].h / 8;
    const uint32_t rw = planes[p].w / 16, rh = planes[p].h / 16;
    for (uint32_t ry = 0; ry < rh; ry++)
      for (uint32_t rx = 0; rx < rw; rx++) {
        const ZarvoCompGen1BlockRecord &reg = r[ry * rw + rx];
        if (reg.finalType == ZG1_SPLIT) continue;
        ZarvoCompGen1BlockRecord &tl = b[2 * ry * bw + 2 * rx], &tr = b[2 * ry * bw + 2 * rx + 1];
        ZarvoCompGen1BlockRecord &bl = b[(2 * ry + 1) * bw + 2 * rx];
        ZarvoCompGen1BlockRecord &br = b[(2 * ry + 1) * bw + 2 * rx + 1];
        // A region coded at half resolution is spread over its four block records: type 1 marks it
        // in the top left, which also takes the parameter and motion, while the top right names
        // the actual coding.
        tl.finalType = 1;
        tl.finalParam = reg.finalParam;
        tl.finalCost = reg.finalCost;
        tl.finalError = reg.finalError;
        tl.motionX = reg.motionX;
        tl.motionY = reg.motionY;
        tr.finalType = reg.finalType;
        tr.finalParam = reg.finalParam;
        bl.finalType = 1;
        bl.finalCost = 0;
        br.finalType = 1;
        br.finalCost = 0;
      }
    b += bw * bh;
    r += rw * rh;
  }
}
