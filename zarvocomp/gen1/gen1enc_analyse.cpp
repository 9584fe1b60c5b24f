// Generation-1 block analysis: motion search for every 8x8 block of an inter frame, then a list
// of rate-distortion choices for every 8x8 block and every 16x16 region (coded at half
// resolution), built with the same transforms and reconstructions the plane coder uses.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "foundation/platform/platform.h"
#include "zarvo/gen1/gen1_toolkit.h"
#include "zarvocomp/gen1/gen1enc.h"
#include "zarvocomp/intake.h"

uint32_t ZarvoCompGen1BlockSse(const uint8_t *a, const uint8_t *b)
{
  uint32_t s = 0;
  for (int i = 0; i < 64; i++) {
    const int d = int(a[i]) - int(b[i]);
    s += uint32_t(d * d);
  }
  return s;
}

uint32_t ZarvoCompGen1FlatSse(const uint8_t *a, uint32_t v)
{
  uint32_t s = 0;
  for (int i = 0; i < 64; i++) {
    const int d = int(a[i]) - int(v);
    s += uint32_t(d * d);
  }
  return s;
}

// The block is packed 8 bytes per row, while ref uses the plane's pitch. An early return hands
// back a partial sum that is already at least best, so a caller testing for strictly less rejects
// it correctly.
uint32_t ZarvoCompGen1BlockSad(const uint8_t *block, const uint8_t *ref, intptr_t pitch,
                               uint32_t best)
{
  uint32_t s = 0;
  for (int y = 0; y < 8; y++) {
    // A candidate that cannot win is rejected after half the block.
    if (y == 4 && s >= best) return s;
    for (int x = 0; x < 8; x++) s += uint32_t(std::abs(int(block[8 * y + x]) - int(ref[y * pitch + x])));
  }
  return s;
}

// Each half-resolution pixel is compared with the four pixels it stands for. The error thus covers
// all 256 pixels and can be weighed against the summed errors of four 8x8 blocks in the merge.
uint32_t ZarvoCompGen1UpSse(const uint8_t *half, const uint8_t *region16)
{
  uint32_t s = 0;
  for (int y = 0; y < 16; y++)
    for (int x = 0; x < 16; x++) {
      const int d = int(half[(y / 2) * 8 + x / 2]) - int(region16[16 * y + x]);
      s += uint32_t(d * d);
    }
  return s;
}

void ZarvoCompGen1SortBytes(uint8_t *v, uint32_t n)
{
  // Counting sort: any ascending order gives the same medians.
  uint32_t counts[256] = {};
  for (uint32_t i = 0; i < n; i++) counts[v[i]]++;
  uint32_t k = 0;
  for (uint32_t b = 0; b < 256; b++)
    for (uint32_t c = 0; c < counts[b]; c++) v[k++] = uint8_t(b);
}

void ZarvoCompGen1Downsample(uint8_t *half, const uint8_t *region16)
{
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 8; x++) {
      const int a = region16[32 * y + 2 * x], b = region16[32 * y + 2 * x + 1];
      const int c = region16[32 * y + 16 + 2 * x], d = region16[32 * y + 16 + 2 * x + 1];
      // The larger of the two minima and the smaller of the two maxima are the middle two of the
      // four pixels, and their mean is stored. For 10, 200, 20, 30 that is (20 + 30) / 2 = 25, so
      // the single outlier has no effect.
      const int lo = std::max(std::min(a, d), std::min(b, c));
      const int hi = std::min(std::max(a, d), std::max(b, c));
      half[8 * y + x] = uint8_t((lo + hi) >> 1);
    }
}

void ZarvoCompGen1LoadBlock(uint8_t *out, const uint8_t *plane, intptr_t pitch)
{
  for (int y = 0; y < 8; y++) std::memcpy(out + 8 * y, plane + y * pitch, 8);
}

void ZarvoCompGen1StoreBlock(uint8_t *plane, intptr_t pitch, const uint8_t *in)
{
  for (int y = 0; y < 8; y++) std::memcpy(plane + y * pitch, in + 8 * y, 8);
}

void ZarvoCompGen1StoreUpsampled(uint8_t *plane, intptr_t pitch, const uint8_t *in)
{
  for (int y = 0; y < 16; y++)
    for (int x = 0; x < 16; x++) plane[y * pitch + x] = in[(y / 2) * 8 + x / 2];
}

int16_t ZarvoCompGen1ClampDc(int32_t dc, int inter)
{
  // The DC fields carry 11 bits: 0..2047 for intra blocks, a sign and 10 bits for residuals.
  const int32_t lo = inter ? -1023 : 0, hi = inter ? 1023 : 2047;
  return int16_t(dc < lo ? lo : dc > hi ? hi : dc);
}

// The parameter holds the high colour in its upper byte and the low one in its lower byte. A pixel
// equally far from both becomes high: with 10 and 20, a 15 maps to 20. Bit x of a row's pattern is
// set where column x is high; patterns may be null when only the mapped picture is wanted.
void ZarvoCompGen1TwoColourMap(uint8_t *out, uint8_t *patterns, const uint8_t *block,
                               uint32_t param)
{
  const int low = int(param & 0xFF), high = int(param >> 8);
  for (int y = 0; y < 8; y++) {
    uint32_t bits = 0;
    for (int x = 0; x < 8; x++) {
      const int p = block[8 * y + x];
      const bool isHigh = !(std::abs(low - p) < std::abs(high - p));
      out[8 * y + x] = uint8_t(isHigh ? high : low);
      bits |= uint32_t(isHigh) << x;
    }
    if (patterns) patterns[y] = uint8_t(bits);
  }
}

namespace {

// Median of the n sorted values starting at from; n must be at least 1. An even count averages the
// middle two, rounding down: for n = 4 from 0 these are s[1] and s[2].
uint32_t Median(const uint8_t *s, uint32_t from, uint32_t n)
{
  const uint32_t mid = from + (n - 1) / 2;
  return n & 1 ? s[mid] : (uint32_t(s[mid]) + s[mid + 1]) >> 1;
}

// Two-colour pair of a sorted 8x8 block: the split of the sorted values whose two medians fit
// best. Returns the parameter high x 256 + low.
uint32_t TwoColourPair(const uint8_t *sorted)
{
  uint32_t bestMeasure = 0x7FFFFFF, bestPair = 0, lastPair = 0xFFFFFFFF;
  for (uint32_t i = 1; i < 64; i++) {
    // Only a place where the value changes can split the block. A block of one value has none and
    // would return 0, which is why the callers compare the first and last sorted values before
    // calling.
    if (sorted[i] == sorted[i - 1]) continue;
    const uint32_t low = Median(sorted, 0, i + 1);
    const uint32_t high = Median(sorted, i, 64 - i);
    const uint32_t pair = high * 256 + low;
    if (pair == lastPair) continue;
    lastPair = pair;
    uint32_t measure = 0;
    for (uint32_t j = 0; j < i; j++) measure += uint32_t(std::abs(int(low) - int(sorted[j])));
    for (uint32_t k = i; k < 64; k++) measure += uint32_t(std::abs(int(high) - int(sorted[k])));
    if (measure < bestMeasure) {
      bestMeasure = measure;
      bestPair = pair;
      if (measure == 0) break;
    }
  }
  return bestPair;
}

// Intra DCT choices of an 8x8 image; error through `errorOf` of the reconstruction.
template <class ErrorOf>
uint32_t IntraChoices(ZarvoCompGen1Choice *e, uint32_t n, const uint8_t *image,
                      const ZarvoCompGen1PlaneModel *m, uint8_t type, ErrorOf &&errorOf)
{
  int32_t f[64];
  ZarvoFdct8x8U8(f, image);
  for (uint32_t q = 0; q < 16; q++) {
    int16_t c[64];
    ZarvoQuantIntra(c, f, q);
    bool ac = false;
    for (int i = 1; i < 64; i++) ac = ac || c[i] != 0;
    // Without AC coefficients the block is only a level, which the flat choice already offers, so
    // the loop ends without adding this step.
    if (!ac) break;
    // Clamped before counting and reconstructing, so that cost and error both belong to the DC
    // value that fits its field.
    c[0] = ZarvoCompGen1ClampDc(c[0], 0);
    const uint32_t bits = ZarvoCoeffBitCount(c);
    uint8_t recon[64];
    ZarvoIdctPutIntra(recon, 8, c, q);
    // Costs are in 1/256 bit, so 1024 adds 4 bits; a block of 100 coefficient bits costs 25600 +
    // 1024 on top of the overhead.
    e[n++] = {m->intraOverhead + 256 * bits + 1024, errorOf(recon), uint16_t(q), type};
  }
  return n;
}

}  // namespace

// Gathers up to 37 candidates for an inter block, two of them DCT series of up to 16 steps, and
// returns their hull. The type cost is not included here; Store adds it afterwards.
uint32_t ZarvoCompGen1BlockChoices(ZarvoCompGen1Choice *e, const uint8_t *block,
                                   const uint8_t *prediction, const uint8_t *colocated,
                                   const ZarvoCompGen1PlaneModel *m)
{
  uint32_t n = 0;
  const bool inter = prediction != nullptr;
  if (inter) {
    // Type 0 repeats the colocated block and costs nothing beyond its type. If it is exact, no
    // other choice can improve on it.
    e[n++] = {0, ZarvoCompGen1BlockSse(block, colocated), 0, 0};
    if (e[0].error == 0) return 1;
  }
  uint8_t sorted[64];
  std::memcpy(sorted, block, 64);
  ZarvoCompGen1SortBytes(sorted, 64);
  // The median of the 64 sorted values, taken as the mean of the middle two.
  const uint32_t flat = (uint32_t(sorted[31]) + sorted[32]) >> 1;
  e[n] = {m->valueCost, ZarvoCompGen1FlatSse(block, flat), uint16_t(flat), 6};
  if (e[n++].error == 0) return n;
  if (sorted[0] != sorted[63]) {
    const uint32_t pair = TwoColourPair(sorted);
    uint8_t mapped[64];
    ZarvoCompGen1TwoColourMap(mapped, nullptr, block, pair);
    e[n++] = {m->patternCost + 2 * m->valueCost, ZarvoCompGen1BlockSse(block, mapped),
              uint16_t(pair), 8};
  }
  n = IntraChoices(e, n, block, m, 5,
                   [&](const uint8_t *recon) { return ZarvoCompGen1BlockSse(block, recon); });
  if (inter) {
    int8_t residual[64];
    // The difference is kept modulo 256, so 200 - 10 = 190 is stored as -66. The error below is
    // measured on the real reconstruction.
    for (int i = 0; i < 64; i++) residual[i] = int8_t(uint8_t(block[i] - prediction[i]));
    int32_t f[64];
    ZarvoFdct8x8S8(f, residual);
    for (uint32_t q = 0; q < 16; q++) {
      int16_t c[64];
      ZarvoQuantInter(c, f, q);
      c[0] = ZarvoCompGen1ClampDc(c[0], 1);
      bool ac = false;
      for (int i = 1; i < 64; i++) ac = ac || c[i] != 0;
      const uint32_t bits = ZarvoCoeffBitCount(c);
      uint8_t recon[64];
      ZarvoIdctAddInter(recon, 8, c, q, prediction, 8);
      e[n++] = {m->interOverhead + m->motionCost + 256 * (bits + 4),
                ZarvoCompGen1BlockSse(block, recon), uint16_t(q), 7};
      // Unlike the intra loop, the step with only a DC left is still added before leaving, since
      // no other choice offers the prediction shifted by a constant.
      if (!ac) break;
    }
    e[n++] = {m->motionCost, ZarvoCompGen1BlockSse(block, prediction), 0, 2};
  }
  // All 64 pixels written as values give error 0, so the hull of a block that gets this far always
  // ends in an exact choice.
  e[n++] = {64 * m->valueCost, 0, 0, 9};
  return ZarvoCompGen1LowerHull(e, n);
}

// Flat is judged on the 256 original pixels, the other codings on the halved picture, but every
// error is taken at full resolution. Costs leave out the type costs, which Store adds.
uint32_t ZarvoCompGen1RegionChoices(ZarvoCompGen1Choice *e, const uint8_t *region16,
                                    const uint8_t *reference16, const ZarvoCompGen1PlaneModel *m)
{
  uint8_t half[64];
  ZarvoCompGen1Downsample(half, region16);
  // The halved region already equals the reference, so no choices are offered and the merge leaves
  // the region to its four blocks.
  if (reference16 && ZarvoCompGen1UpSse(half, reference16) == 0) return 0;
  uint32_t n = 0;
  uint8_t sorted[256];
  std::memcpy(sorted, region16, 256);
  ZarvoCompGen1SortBytes(sorted, 256);
  const uint32_t flat = (uint32_t(sorted[127]) + sorted[128]) >> 1;
  uint32_t flatError = 0;
  for (int i = 0; i < 256; i++) {
    const int d = int(region16[i]) - int(flat);
    flatError += uint32_t(d * d);
  }
  e[n++] = {m->valueCost, flatError, uint16_t(flat), 6};
  if (flatError == 0) return n;
  std::memcpy(sorted, half, 64);
  ZarvoCompGen1SortBytes(sorted, 64);
  if (sorted[0] != sorted[63]) {
    const uint32_t pair = TwoColourPair(sorted);
    uint8_t mapped[64];
    ZarvoCompGen1TwoColourMap(mapped, nullptr, half, pair);
    e[n++] = {m->patternCost + 2 * m->valueCost, ZarvoCompGen1UpSse(mapped, region16),
              uint16_t(pair), 8};
  }
  n = IntraChoices(e, n, half, m, 5,
                   [&](const uint8_t *recon) { return ZarvoCompGen1UpSse(recon, region16); });
  // Raw half-resolution pixels still carry the loss from halving, so unlike type 9 of a block this
  // error need not be 0.
  e[n++] = {64 * m->valueCost, ZarvoCompGen1UpSse(half, region16), 0, 9};
  return ZarvoCompGen1Staircase(e, n);
}

// Tries every offset up to 15 pixels that keeps the 8x8 candidate inside the reference, whose rows
// are w bytes apart. For w = 64 and bx = 7, x0 is 56, so dx runs from -15 to 0. AnalyseJob relies
// on this limit when it loads the prediction without a check of its own.
void ZarvoCompGen1MotionSearch(ZarvoCompGen1BlockRecord *r, const uint8_t *block,
                               const uint8_t *ref, uint32_t w, uint32_t h, uint32_t bx,
                               uint32_t by)
{
  const int x0 = int(bx) * 8, y0 = int(by) * 8;
  const int ymin = std::max(-15, -y0), ymax = std::min(15, int(h) - 8 - y0);
  const int xmin = std::max(-15, -x0), xmax = std::min(15, int(w) - 8 - x0);
  uint32_t best = 0xFFFFFFFF;
  int bestX = 0, bestY = 0;
  // Offsets 0, 1, .., max first, then min, .., -1, vertically outside and horizontally inside.
  int ys[31], xs[31], ny = 0, nx = 0;
  for (int v = 0; v <= ymax; v++) ys[ny++] = v;
  for (int v = ymin; v < 0; v++) ys[ny++] = v;
  for (int v = 0; v <= xmax; v++) xs[nx++] = v;
  for (int v = xmin; v < 0; v++) xs[nx++] = v;
  for (int a = 0; a < ny; a++) {
    for (int b = 0; b < nx; b++) {
      const int dy = ys[a], dx = xs[b];
      const uint32_t s =
          ZarvoCompGen1BlockSad(block, ref + intptr_t(y0 + dy) * w + (x0 + dx), intptr_t(w), best);
      if (s < best) {
        best = s;
        bestX = dx;
        bestY = dy;
      }
      // Leaving early only saves time. Once a sum of 0 has been seen, nothing can be strictly
      // smaller, so the stored offset is already final.
      if (s == 0 && ((x0 + dx) & 3) == 0) {
        r->motionX = int8_t(bestX);
        r->motionY = int8_t(bestY);
        return;
      }
    }
  }
  r->motionX = int8_t(bestX);
  r->motionY = int8_t(bestY);
}

namespace {

// Shared by all pool threads for one pass. Each thread draws record indexes from counter and
// writes only the records it drew, so the records need no lock. A null ref means a key frame.
struct AnalyseWork {
  ZarvoCompGen1BlockRecord *records;
  const uint8_t *src, *ref;
  uint32_t w, h;
  const ZarvoCompGen1PlaneModel *m;
  volatile int32_t counter;
};

// The extra cost is the same for each entry, so adding it after pruning changes neither the order
// nor the slopes.
void Store(ZarvoCompGen1BlockRecord &r, ZarvoCompGen1Choice *e, uint32_t n, uint32_t limit,
           uint32_t extra)
{
  n = ZarvoCompGen1ThinChoices(e, n, limit);
  r.count = int8_t(n);
  for (uint32_t i = 0; i < n; i++) {
    r.types[i] = e[i].type;
    r.params[i] = e[i].param;
    r.errors[i] = e[i].error;
    r.costs[i] = e[i].cost + extra;
  }
}

// Fills only the motion fields, which AnalyseJob then reads for the same records.
void MotionJob(void *argument, uint32_t)
{
  AnalyseWork &j = *static_cast<AnalyseWork *>(argument);
  const uint32_t bw = j.w / 8, count = bw * (j.h / 8);
  for (;;) {
    const uint32_t i = uint32_t(PlatAtomicAdd32(&j.counter, 1));
    if (i >= count) break;
    uint8_t block[64];
    const uint32_t bx = i % bw, by = i / bw;
    ZarvoCompGen1LoadBlock(block, j.src + intptr_t(by) * 8 * j.w + bx * 8, j.w);
    ZarvoCompGen1MotionSearch(&j.records[i], block, j.ref, j.w, j.h, bx, by);
  }
}

void AnalyseJob(void *argument, uint32_t)
{
  AnalyseWork &j = *static_cast<AnalyseWork *>(argument);
  const uint32_t bw = j.w / 8, count = bw * (j.h / 8);
  for (;;) {
    const uint32_t i = uint32_t(PlatAtomicAdd32(&j.counter, 1));
    if (i >= count) break;
    ZarvoCompGen1BlockRecord &r = j.records[i];
    // Blocks are numbered row by row: with w = 40 there are 5 per row, so i = 13 is row 2, column
    // 3, at byte 2 * 8 * 40 + 24 = 664.
    const intptr_t at = intptr_t(i / bw) * 8 * j.w + (i % bw) * 8;
    uint8_t block[64], prediction[64], colocated[64];
    ZarvoCompGen1LoadBlock(block, j.src + at, j.w);
    if (j.ref) {
      ZarvoCompGen1LoadBlock(prediction, j.ref + at + intptr_t(r.motionY) * j.w + r.motionX, j.w);
      ZarvoCompGen1LoadBlock(colocated, j.ref + at, j.w);
    } else {
      r.motionX = r.motionY = 0;
    }
    ZarvoCompGen1Choice e[64];
    const uint32_t n = ZarvoCompGen1BlockChoices(e, block, j.ref ? prediction : nullptr,
                                                 j.ref ? colocated : nullptr, j.m);
    Store(r, e, n, 32, j.m->typeCost);
  }
}

// Regions are compared with the reference at the same position, without motion, so their vectors
// are set to 0 before the merge copies them to the blocks.
void AnalyseHighJob(void *argument, uint32_t)
{
  AnalyseWork &j = *static_cast<AnalyseWork *>(argument);
  const uint32_t rw = j.w / 16, count = rw * (j.h / 16);
  for (;;) {
    const uint32_t i = uint32_t(PlatAtomicAdd32(&j.counter, 1));
    if (i >= count) break;
    ZarvoCompGen1BlockRecord &r = j.records[i];
    const intptr_t at = intptr_t(i / rw) * 16 * j.w + (i % rw) * 16;
    uint8_t region[256], reference[256];
    for (int y = 0; y < 16; y++) {
      std::memcpy(region + 16 * y, j.src + at + y * intptr_t(j.w), 16);
      if (j.ref) std::memcpy(reference + 16 * y, j.ref + at + y * intptr_t(j.w), 16);
    }
    ZarvoCompGen1Choice e[64];
    const uint32_t n = ZarvoCompGen1RegionChoices(e, region, j.ref ? reference : nullptr, j.m);
    r.motionX = r.motionY = 0;
    // The limit is 31 rather than 32 to leave one slot in the record for the split choice the
    // merge appends.
    Store(r, e, n, 31, 2 * j.m->typeCost + j.m->subTypeCost);
  }
}

}  // namespace

// Motion vectors must be complete before any block is analysed, hence two separate pool runs. The
// work record lives on this stack, so each run has to be finished when the pool call returns. A
// key frame drops ref and skips the search.
int ZarvoCompGen1AnalysePlane(ZarvoCompGen1BlockRecord *records, const uint8_t *src,
                              const uint8_t *ref, uint32_t w, uint32_t h, int key,
                              const ZarvoCompGen1PlaneModel *m)
{
  AnalyseWork j{records, src, key ? nullptr : ref, w, h, m, 0};
  if (j.ref) {
    ZarvoCompPoolRunAll(MotionJob, &j);
    // The first run leaves the counter past the last block; without the reset the second would
    // find no work.
    PlatAtomicStore32(&j.counter, 0);
  }
  ZarvoCompPoolRunAll(AnalyseJob, &j);
  return 1;
}

int ZarvoCompGen1AnalyseHighPlane(ZarvoCompGen1BlockRecord *records, const uint8_t *src,
                                  const uint8_t *ref, uint32_t w, uint32_t h, int key,
                                  const ZarvoCompGen1PlaneModel *m)
{
  AnalyseWork j{records, src, key ? nullptr : ref, w, h, m, 0};
  ZarvoCompPoolRunAll(AnalyseHighJob, &j);
  return 1;
}
