// Generation-1 frame encoder: per-plane rate estimates that set the cost models, analysis of all
// planes at both resolutions, one bandwidth allocation over every block of the frame, the
// two-resolution merge, then the plane coder, which also writes the next reference frame.
#include <cstring>

#include "foundation/platform/platform.h"
#include "zarvo/features.h"
#include "zarvocomp/bits.h"
#include "zarvocomp/gen1/gen1enc.h"

namespace {

// Drives the coding of one frame and carries adaptive state from frame to frame. That state,
// created on first use, holds the plane models, one array each of block and region records for all
// planes, and scratch memory the planes use in turn. Costs are in 1/256 bit: they are fixed before
// analysis, and what the plane coder then measures feeds the costs of the next frame. Two
// reference sets alternate, one read and one written, and they swap after all planes are coded, so
// a failed frame leaves the current set in place.
struct ModelInit {
  uint32_t minimum, maximum, x[3];  // X of the Y, chroma and alpha planes
};

// Type, sub-type, pattern, motion, intra, inter, run.
const ModelInit kInit[7] = {
    {102, 1024, {17, 12, 13}},   {76, 1024, {13, 10, 9}},    {8192, 16384, {510, 550, 510}},
    {1024, 2560, {80, 90, 70}},  {1152, 2816, {94, 98, 92}}, {947, 2816, {60, 65, 57}},
    {384, 1024, {35, 35, 31}},
};

// This table and the one in CurrentCost must both follow the row order of kInit, since the index k
// ties an estimator to its limits and to the cost it sets.
ZarvoCompGen1Estimator *Estimators(ZarvoCompGen1PlaneModel *m, int k)
{
  ZarvoCompGen1Estimator *e[7] = {&m->type,   &m->subType, &m->pattern, &m->motion,
                                  &m->intra,  &m->inter,   &m->run};
  return e[k];
}

uint32_t *CurrentCost(ZarvoCompGen1PlaneModel *m, int k)
{
  uint32_t *c[7] = {&m->typeCost,      &m->subTypeCost,   &m->patternCost, &m->motionCost,
                    &m->intraOverhead, &m->interOverhead, &m->runOverhead};
  return c[k];
}

// Shared by all workers on one plane. Each of the four bands fills its own histogram, so counting
// needs no lock; entry 256 holds the band's total.
struct RateWork {
  const uint8_t *src, *ref;
  uint32_t w, h;
  volatile int32_t counter;
  uint32_t hist[4][257];
};

// Workers claim bands through the counter until all four are taken, so the result does not depend
// on how many threads run. Bands start at 0, so the add must yield the value before it.
void RateJob(void *argument, uint32_t)
{
  RateWork &j = *static_cast<RateWork *>(argument);
  for (;;) {
    const int32_t b = PlatAtomicAdd32(&j.counter, 1);
    if (b > 3) break;
    const uint32_t q = j.h / 4;
    // The last band also takes the rows left over by the division: 30 rows give bands of 7, 7, 7
    // and 9.
    const uint32_t r0 = uint32_t(b) * q, r1 = b == 3 ? j.h : (uint32_t(b) + 1) * q;
    uint32_t *hist = j.hist[b];
    std::memset(hist, 0, 257 * 4);
    const size_t start = size_t(r0) * j.w, end = size_t(r1) * j.w;
    for (size_t i = start; i < end; i++) {
      const uint8_t v = j.src[i];
      // The previous pixel is taken in raster order, across row and band borders, so the split
      // into bands does not change the counts. Pixels equal to it, or within 1 of the reference,
      // are left out.
      if (i > 0 && v == j.src[i - 1]) continue;
      if (j.ref) {
        const int d = int(v) - int(j.ref[i]);
        if (d >= -1 && d <= 1) continue;
      }
      hist[v]++;
      hist[256]++;
    }
  }
}

}  // namespace

// Gives all four history slots the same ratio, so the first average equals it: the type model of Y
// starts at 256 * 68 / 40 = 435. Cr and Cb share the middle column.
void ZarvoCompGen1InitModel(ZarvoCompGen1PlaneModel *m, int plane)
{
  std::memset(m, 0, sizeof *m);
  const int column = plane == ZG1_MODEL_Y ? 0 : plane == ZG1_MODEL_ALPHA ? 2 : 1;
  for (int k = 0; k < 7; k++) {
    ZarvoCompGen1Estimator *e = Estimators(m, k);
    e->minimum = kInit[k].minimum;
    e->maximum = kInit[k].maximum;
    for (int i = 0; i < 4; i++) e->x[i] = kInit[k].x[column], e->y[i] = 10;
  }
  m->valueMin = 640;
  m->valueMax = 2048;
}

// Averages the last four observations by dividing summed bits by summed items, then clamps. It
// must run once per frame before analysis, because it also ages the history.
void ZarvoCompGen1PreparePlaneModel(ZarvoCompGen1PlaneModel *m)
{
  for (int k = 0; k < 7; k++) {
    ZarvoCompGen1Estimator *e = Estimators(m, k);
    const uint32_t x = e->x[0] + e->x[1] + e->x[2] + e->x[3];
    const uint32_t y = e->y[0] + e->y[1] + e->y[2] + e->y[3];
    uint32_t cost = y ? uint32_t(256u * x) / y : e->maximum;
    if (cost < e->minimum) cost = e->minimum;
    if (cost > e->maximum) cost = e->maximum;
    *CurrentCost(m, k) = cost;
    // Slot 0 keeps its value after the shift. If the plane coder sees too few items to overwrite
    // it, the latest ratio simply counts again.
    for (int i = 3; i > 0; i--) e->x[i] = e->x[i - 1], e->y[i] = e->y[i - 1];
  }
}

// Here valueBits changes meaning: on entry it is the bias carried over from the previous frame, on
// exit a provisional bit count for this one.
void ZarvoCompGen1PlaneRate(ZarvoCompGen1PlaneModel *m, const uint8_t *src, const uint8_t *ref,
                            uint32_t w, uint32_t h)
{
  RateWork j{};
  j.src = src;
  j.ref = ref;
  j.w = w;
  j.h = h;
  ZarvoCompPoolRunAll(RateJob, &j);
  for (int b = 1; b < 4; b++)
    for (int i = 0; i < 257; i++) j.hist[0][i] += j.hist[b][i];
  const uint32_t n = j.hist[0][256];
  int64_t raw = m->valueMin;
  // The factor 2048 is 8 bits times 256, so 500 bytes for 1000 values give 1024, or 4 bits each.
  // Without any counted value the minimum is used.
  if (n > 0) raw = int64_t(uint64_t(ZarvoCompHistogramBytes(j.hist[0])) * 2048 / n);
  int64_t cost = raw + m->valueBits;
  if (cost < int64_t(m->valueMin)) cost = m->valueMin;
  if (cost > int64_t(m->valueMax)) cost = m->valueMax;
  m->valueCost = uint32_t(cost);
  // Kept after the clamp, so that valueCost minus appliedBias gives back the raw estimate at the
  // end of the frame.
  m->appliedBias = int32_t(cost - raw);
  // One value at the estimated cost in whole bits: this default holds unless the plane coder
  // writes more than ten colour values.
  m->valueBits = int32_t(uint32_t(cost) >> 8);
  m->valueCount = 1;
}

uint32_t ZarvoCompGen1PlaneSse(const uint8_t *a, const uint8_t *b, uint32_t w, uint32_t h)
{
  uint32_t s = 0;
  const size_t n = size_t(w) * h;
  for (size_t i = 0; i < n; i++) {
    const int d = int(a[i]) - int(b[i]);
    s += uint32_t(d * d);
  }
  return s;
}

namespace {

// Makes a single allocation with the state at its head, which is why ZarvoCompGen1Free releases
// one pointer. The record arrays have room for Y, Cr, Cb and a full-size alpha plane.
ZarvoCompGen1State *CreateState(ZarvoCompContext *c)
{
  const uint64_t ny = uint64_t(c->lumaWidth) * c->lumaHeight / 64;
  const uint64_t nc = uint64_t(c->chromaWidth) * c->chromaHeight / 64;
  const uint64_t nyr = uint64_t(c->lumaWidth / 16) * (c->lumaHeight / 16);
  const uint64_t ncr = uint64_t(c->chromaWidth / 16) * (c->chromaHeight / 16);
  const uint64_t blocks = 2 * ny + 2 * nc, regions = 2 * nyr + 2 * ncr + 1;
  ZarvoArenaRoom<8> room;
  ZarvoArena *arena = ZarvoArenaInit(&room);
  ZarvoCompGen1State rec{};
  ZarvoArenaRequest(arena, &rec.blocks, blocks * sizeof(ZarvoCompGen1BlockRecord));
  ZarvoArenaRequest(arena, &rec.regions, regions * sizeof(ZarvoCompGen1BlockRecord));
  rec.scratchBytes = ZarvoCompGen1ScratchBytes(c->lumaWidth, c->lumaHeight);
  ZarvoArenaRequest(arena, &rec.scratch, rec.scratchBytes);
  auto *s = static_cast<ZarvoCompGen1State *>(ZarvoArenaCommit(arena, sizeof rec));
  if (!s) return nullptr;
  // The pointers are requested into the local record, so it can be copied to the head of the block
  // only after the commit.
  std::memcpy(s, &rec, sizeof rec);
  for (int p = 0; p < 4; p++) ZarvoCompGen1InitModel(&s->models[p], p);
  s->referenceSet = 0;
  return s;
}

struct PlaneJob {
  int plane;  // ZPLANE_*
  int model;
  uint32_t w, h;
  uint32_t blockOffset, regionOffset;
  const char *analyse, *analyseHigh, *encode;
};

}  // namespace

uint32_t ZarvoCompGen1EncodeFrame(ZarvoCompContext *c, uint32_t slot, uint32_t targetBytes,
                                  uint32_t sizes[4], uint32_t stats[4])
{
  uint32_t f = c->flags & (ZCF_ALPHA | ZCF_GRAYSCALE);
  if (c->version > 100) f |= ZG1F_LATER;
  ZarvoDetectCpuFeatures(0, 0);
  if (!c->gen1) {
    c->gen1 = CreateState(c);
    if (!c->gen1) return 0;
  }
  ZarvoCompGen1State *s = c->gen1;
  const uint32_t cur = s->referenceSet;
  const int key = c->slotKey[slot] || c->framesWritten == 0;
  const bool gray = (f & ZCF_GRAYSCALE) != 0;
  const uint32_t w = c->lumaWidth, h = c->lumaHeight, cw = c->chromaWidth, ch = c->chromaHeight;
  const uint32_t ny = w * h / 64, nc = cw * ch / 64;
  const uint32_t nyr = (w / 16) * (h / 16), ncr = (cw / 16) * (ch / 16);
  auto source = [&](int p) { return c->planes[p][slot]; };
  // A key frame hides the reference from the rate estimate and the analysis. The plane coder still
  // receives it, but reads it just for block types 0, 2 and 7.
  auto reference = [&](int p) { return key ? nullptr : c->reference[cur][p]; };

  // Rate estimates set each coded plane's value cost.
  ZarvoCompGen1PlaneRate(&s->models[ZG1_MODEL_Y], source(ZPLANE_Y), reference(ZPLANE_Y), w, h);
  if (!gray) {
    ZarvoCompGen1PlaneRate(&s->models[ZG1_MODEL_CR], source(ZPLANE_CR), reference(ZPLANE_CR), cw,
                           ch);
    ZarvoCompGen1PlaneRate(&s->models[ZG1_MODEL_CB], source(ZPLANE_CB), reference(ZPLANE_CB), cw,
                           ch);
  }
  if (c->flags & ZCF_ALPHA)
    ZarvoCompGen1PlaneRate(&s->models[ZG1_MODEL_ALPHA], source(ZPLANE_ALPHA),
                           reference(ZPLANE_ALPHA), w, h);
  for (auto &m : s->models) ZarvoCompGen1PreparePlaneModel(&m);

  // Stays true when the scan below clears ZCF_ALPHA: a constant plane is still coded, as one
  // value, but gets no analysis and no share of the budget.
  bool alphaPlane = (f & ZCF_ALPHA) != 0;
  if (alphaPlane && (f & ZG1F_LATER)) {
    const uint8_t *a = source(ZPLANE_ALPHA);
    const size_t n = size_t(w) * h;
    size_t i = 1;
    while (i < n && a[i] == a[0]) i++;
    if (i == n) f = (f & ~ZCF_ALPHA) | ZG1F_CONST_ALPHA;
  }

  PlaneJob jobs[4];
  int count = 0;
  jobs[count++] = {ZPLANE_Y, ZG1_MODEL_Y, w, h, 0, 0, "Compressing Y plane",
                   "Compressing Y high-plane", "Encoding Y plane"};
  if (!gray) {
    jobs[count++] = {ZPLANE_CR, ZG1_MODEL_CR, cw, ch, ny, nyr, "Compressing Cr plane",
                     "Compressing Cr high-plane", "Encoding Cr plane"};
    jobs[count++] = {ZPLANE_CB, ZG1_MODEL_CB, cw, ch, ny + nc, nyr + ncr, "Compressing Cb plane",
                     nullptr, "Encoding Cb plane"};
  }
  // Records of the planes lie back to back. With 64x32 luma and 32x16 chroma, blocks of Cr start
  // at 32, Cb at 40 and alpha at 48; without chroma, alpha follows Y directly.
  const uint32_t alphaBlocks = gray ? ny : ny + 2 * nc, alphaRegions = gray ? nyr : nyr + 2 * ncr;
  if (alphaPlane)
    jobs[count++] = {ZPLANE_ALPHA, ZG1_MODEL_ALPHA, w, h, alphaBlocks, alphaRegions,
                     "Compressing alpha plane", "Compressing alpha high-plane",
                     "Encoding alpha plane"};
  // Alpha is the last job, so dropping one from the count skips exactly the constant alpha plane.
  const int analysed = (f & ZCF_ALPHA) ? count : (alphaPlane ? count - 1 : count);

  for (int k = 0; k < analysed; k++) {
    const PlaneJob &j = jobs[k];
    ZarvoCompReportProgress(c, j.analyse, int32_t(c->framesWritten));
    ZarvoCompGen1AnalysePlane(s->blocks + j.blockOffset, source(j.plane), reference(j.plane), j.w,
                              j.h, key, &s->models[j.model]);
  }
  for (int k = 0; k < analysed; k++) {
    const PlaneJob &j = jobs[k];
    if (j.analyseHigh) ZarvoCompReportProgress(c, j.analyseHigh, int32_t(c->framesWritten));
    ZarvoCompGen1AnalyseHighPlane(s->regions + j.regionOffset, source(j.plane),
                                  reference(j.plane), j.w, j.h, key, &s->models[j.model]);
  }
  ZarvoCompReportProgress(c, "Allocating bandwidth", int32_t(c->framesWritten));
  const uint32_t records = ny + (gray ? 0 : 2 * nc) + ((f & ZCF_ALPHA) ? ny : 0);
  ZarvoCompGen1AllocateBandwidth(s->blocks, records, targetBytes);
  ZarvoCompReportProgress(c, "Merging multi-resolution planes", int32_t(c->framesWritten));
  ZarvoCompGen1MergePlanes(s->blocks, s->regions, w, h, cw, ch, nyr, ncr, f, targetBytes);

  const int output[ZPLANE_COUNT] = {0, 1, 2, 3, -1};
  for (int k = 0; k < count; k++) {
    const PlaneJob &j = jobs[k];
    ZarvoCompReportProgress(c, j.encode, int32_t(c->framesWritten));
    const int o = output[j.plane];
    const uint32_t flags = j.plane == ZPLANE_ALPHA ? f : (f & ZG1F_LATER);
    const uint8_t *ref = c->reference[cur][j.plane];
    // The reconstruction goes to the set not in use as reference, so the source of motion stays
    // intact while blocks are written.
    sizes[o] = ZarvoCompGen1EncodePlane(c->reference[cur ^ 1][j.plane], c->output[o],
                                        c->outputBytes[o], s, s->blocks + j.blockOffset,
                                        source(j.plane), ref, j.w, j.h, &s->models[j.model],
                                        flags);
    // A plane that does not fit its output buffer fails the frame rather than overrun it.
    if (!sizes[o]) return 0;
  }
  s->referenceSet = cur ^ 1;

  for (int k = 0; k < count; k++) {
    const PlaneJob &j = jobs[k];
    // The caller's entry in stats stays untouched here, as it does for planes that have no job.
    if (j.plane == ZPLANE_ALPHA && (f & ZG1F_CONST_ALPHA)) continue;
    stats[output[j.plane]] = ZarvoCompGen1PlaneSse(c->reference[cur ^ 1][j.plane], source(j.plane), j.w, j.h);
  }
  for (int k = 0; k < count; k++) {
    const PlaneJob &j = jobs[k];
    if (j.plane == ZPLANE_ALPHA && !(f & ZCF_ALPHA)) continue;
    ZarvoCompGen1PlaneModel &m = s->models[j.model];
    // As valueCost is the raw estimate plus appliedBias, this leaves measured cost minus raw
    // estimate as the next bias. With raw 1000, bias 40 and 4400 bits for a count of 1100: 1024 -
    // 1040 + 40 = 24. Unsigned wrap-around turns into a negative bias through the cast.
    m.valueBits = int32_t(uint32_t(m.valueBits) * 256u / m.valueCount - m.valueCost +
                          uint32_t(m.appliedBias));
  }
  return 1;
}

void ZarvoCompGen1Free(ZarvoCompContext *c)
{
  if (!c->gen1) return;
  ZarvoFree(c->gen1);
  c->gen1 = nullptr;
}

namespace {

uint32_t Encode(ZarvoCompContext *c, uint32_t slot, uint32_t budget, uint32_t sizes[4],
                uint32_t stats[5])
{
  return ZarvoCompGen1EncodeFrame(c, slot, budget, sizes, stats);
}

}  // namespace

const ZarvoCompFrameEncoder g_zarvoCompGen1Encoder = {Encode, ZarvoCompGen1Free};
