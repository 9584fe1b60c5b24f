// Generation-2 block coding: the once-per-frame source analysis, the activity weighting, the
// quantiser prediction and pattern search, and the intra coder of key frames.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "zarvo/gen2/gen2_block.h"
#include "zarvo/gen2/gen2_recon.h"
#include "zarvocomp/gen2/gen2enc.h"

namespace {

bool IsChroma(int p)
{
  return p == ZPLANE_CR || p == ZPLANE_CB;
}

bool Coded(const ZarvoCompGen2State *s, int p)
{
  return p < 3 || (p == ZPLANE_ALPHA && s->alphaCoded) || (p == ZPLANE_HDR && s->hdrCoded);
}

int32_t PitchOf(const ZarvoCompGen2State *s, int p)
{
  return int32_t(IsChroma(p) ? s->chromaPitch : s->pitch);
}

// The decoder's plane numbering of the elements equals ZPLANE_*.
static_assert(int(ZG2_PLANE_Y) == int(ZPLANE_Y) && int(ZG2_PLANE_CR) == int(ZPLANE_CR) &&
                  int(ZG2_PLANE_ALPHA) == int(ZPLANE_ALPHA) && int(ZG2_PLANE_HDR) == int(ZPLANE_HDR),
              "plane numbering");

struct ReconContext {
  const ZarvoCompGen2State *s;
  const ZarvoCompGen2Block *b;
  int plane;
};

// Intra reconstruction of one group: the inverse transform, or its smoothed variant of DC-only
// blocks when that is closer to the source.
float ReconIntra(void *context, int group, int16_t *coef, const int32_t *dc, uint32_t last,
                 uint8_t *out, int32_t outPitch)
{
  const ReconContext &c = *static_cast<const ReconContext *>(context);
  const int p = c.plane;
  const int32_t sp = PitchOf(c.s, p);
  const bool chroma = IsChroma(p);
  const int ox = chroma ? 0 : (group & 1) * 16, oy = chroma ? 0 : (group >> 1) * 16;
  const uint8_t *src = c.b->src[p] + oy * sp + ox;
  alignas(16) uint8_t smooth[16 * 16];
  ZarvoGen2InverseTransformPut(out, coef, dc, outPitch, last, smooth, 16);
  int top = ZG2M_ALL, bottom = ZG2M_ALL;
  const uint8_t f = c.b->subFlags;
  if (p == ZPLANE_Y) {
    if (f >> group & 1) top = bottom = ZG2M_CLEARED;
  } else if (chroma) {
    top = ZarvoCompGen2MaskFor(f & 1, f & 2);
    bottom = ZarvoCompGen2MaskFor(f & 4, f & 8);
  }
  int32_t act[4];
  const int n = chroma ? 2 : 4;
  for (int k = 0; k < 4; k++) {
    const int gx = ox / 8 + (k & 1), gy = oy / 8 + (k >> 1);
    act[k] = c.b->activity[p][gy * n + gx];
  }
  const ZarvoCompGen2CostDsp *dsp = &c.s->kernels.dsp;
  float d = ZarvoCompGen2DistortionArea(dsp, out, outPitch, src, sp, act, top, bottom);
  int levels = 0;
  for (int k = 0; k < 4; k++) levels += ((last >> (8 * k)) & 0xFF) != 0;
  if (levels <= 2) {
    const float d2 = ZarvoCompGen2DistortionArea(dsp, smooth, 16, src, sp, act, top, bottom);
    if (d2 < d) {
      for (int y = 0; y < 16; y++) memcpy(out + y * outPitch, smooth + y * 16, 16);
      d = d2;
    }
  }
  return chroma ? 2 * d : d;
}

constexpr int kPlaneBits = 16384, kHeadBits = 1024;

struct Scratch {
  ZarvoCompGen2PlaneResult result[ZPLANE_COUNT];
  ZarvoCompGen2PlaneResult best[ZPLANE_COUNT];
  ZarvoCompGen2PlaneJob job[ZPLANE_COUNT];
  ZarvoCompGen2PlaneJob bestJob[ZPLANE_COUNT];
};
thread_local Scratch t_scratch;

// DC values of a neighbour's edge for plane p: the right column, the bottom row, the corner.
void EdgeDc(const ZarvoCompGen2Block *b, int p, int which, int32_t *out)
{
  static const int kRight16[4] = {5, 7, 13, 15}, kBottom16[4] = {10, 11, 14, 15};
  static const int kRight4[2] = {1, 3}, kBottom4[2] = {2, 3};
  const bool chroma = IsChroma(p);
  const int n = chroma ? 2 : 4;
  const int *idx = which == 0 ? (chroma ? kRight4 : kRight16) : (chroma ? kBottom4 : kBottom16);
  for (int i = 0; i < n; i++) out[i] = b->dc[p][idx[i]];
}

}  // namespace

int ZarvoCompGen2PredictQuantiser(const ZarvoCompGen2Block *block, int kind)
{
  const ZarvoCompGen2Block *left = block->column > 0 ? block - 1 : nullptr;
  if (!block->above) return left ? left->quant[kind] : 16;
  if (!left) return block->above->quant[kind];
  const int L = left->quant[kind], A = block->above->quant[kind], AL = (block->above - 1)->quant[kind];
  return std::max(std::min(A, AL), std::min(std::max(A, AL), L));
}

int ZarvoCompGen2QuantiserDeltaBits(int d)
{
  const int m = std::abs(d);
  const int base = m == 0 ? 1 : m == 1 ? 2 : m == 2 ? 3 : m <= 4 ? 5 : 9;
  return base + (d != 0);
}

void ZarvoCompGen2WriteQuantiserDelta(ZarvoBitWriter *w, int d)
{
  const int m = std::abs(d);
  switch (m) {
    case 0: ZarvoBitWriterPut(w, 1, 1); break;
    case 1: ZarvoBitWriterPut(w, 2, 2); break;   // 0 1
    case 2: ZarvoBitWriterPut(w, 4, 3); break;   // 0 0 1
    case 3: ZarvoBitWriterPut(w, 8, 5); break;   // 0 0 0 1 0
    case 4: ZarvoBitWriterPut(w, 24, 5); break;  // 0 0 0 1 1
    default:
      ZarvoBitWriterPut(w, 0, 4);
      ZarvoBitWriterPut(w, uint32_t(m - 5), 5);
  }
  if (d) ZarvoBitWriterPut(w, d < 0, 1);
}

void ZarvoCompGen2EvalPlanes(ZarvoCompGen2Block *b, ZarvoCompGen2State *s)
{
  const ZarvoCompGen2CostDsp *dsp = &s->kernels.dsp;
  for (int p = 0; p < ZPLANE_COUNT; p++) {
    if (!Coded(s, p)) continue;
    const int32_t pitch = PitchOf(s, p);
    const int n = IsChroma(p) ? 2 : 4;
    ZarvoCompGen2Activity(dsp, b->activity[p], b->src[p], pitch, n, n);
    for (int g = 0; g < n * n / 4; g++)
      ZarvoCompGen2TransformArea(&b->source[p][g], b->src[p] + (g >> 1) * 16 * pitch + (g & 1) * 16,
                                 pitch);
  }
  if (s->alphaCoded && s->transparentWeighting) {
    const int32_t pitch = int32_t(s->pitch);
    for (int q = 0; q < 4; q++) {
      const int qx = int(b->x) + (q & 1) * 16, qy = int(b->y) + (q >> 1) * 16;
      const int y0 = qy > 8 ? qy - 8 : qy, x0 = qx >= 8 ? qx - 8 : qx;
      const int y1 = std::min(qy + 16, int(s->lumaHeight));
      bool clear = true;
      for (int y = y0; y < y1 && clear; y++)
        for (int x = x0; x < qx + 16; x++)
          if (s->source[ZPLANE_ALPHA][y * pitch + x]) {
            clear = false;
            break;
          }
      if (clear) b->subFlags |= uint8_t(1 << q);
    }
  }
  b->evaluated = 1;
}

namespace {

double ActivityFactor(const ZarvoCompGen2State *s, const ZarvoCompGen2Block *b)
{
  double e = 0;
  for (int p = 0; p < ZPLANE_COUNT; p++) {
    if (!Coded(s, p)) continue;
    const int groups = IsChroma(p) ? 1 : 4;
    double sum = 0;
    for (int g = 0; g < groups; g++)
      for (int i = 1; i < 64; i++)
        for (int k = 0; k < 4; k++) sum += double(b->source[p][g].c[i][k]) * b->source[p][g].c[i][k];
    e += IsChroma(p) ? 2 * sum : sum;
  }
  static const double kRange[4][2] = {{0.5, 2.0}, {1.0, 1.0}, {0.75, 4.0 / 3.0}, {0.25, 4.0}};
  const double a = std::sqrt(e) / 1024;
  return std::min(kRange[s->activityMode][1], std::max(kRange[s->activityMode][0], a));
}

// Codes the block intra at quantiser q; returns its cost (1e300 when a plane failed).
double TryIntra(ZarvoCompGen2State *s, ZarvoCompGen2Block *b, double lambda, int q, int predicted,
                Scratch &sc, double *distortion, int *bits)
{
  const bool allFlagged = (b->subFlags & 15) == 15;
  const ZarvoCompGen2Block *left = b->column > 0 ? b - 1 : nullptr;
  const ZarvoCompGen2Block *aboveLeft = (b->above && left) ? b->above - 1 : nullptr;
  double dist = 0;
  int total = ZarvoCompGen2QuantiserDeltaBits(q - predicted);
  for (int p = 0; p < ZPLANE_COUNT; p++) {
    if (!Coded(s, p)) continue;
    ZarvoCompGen2PlaneJob &job = sc.job[p];
    const bool chroma = IsChroma(p);
    job.kind = ZG2C_KIND_INTRA;
    job.plane = p;
    job.groups = chroma ? 1 : 4;
    job.coef = b->source[p];
    double weight = chroma ? 2 * lambda : lambda;
    if (allFlagged && p != ZPLANE_ALPHA) weight *= kZarvoCompGen2Transparent;
    job.weight = weight;
    for (int g = 0; g < 4; g++) {
      job.groupFlagged[g] = chroma ? allFlagged : (p != ZPLANE_ALPHA && (b->subFlags >> g & 1));
      const int scale = chroma ? 2 : 1;
      job.groupX[g] = int32_t(b->x) / scale + (g & 1) * 16;
      job.groupY[g] = int32_t(b->y) / scale + (g >> 1) * 16;
    }
    for (int i = 0; i < 16; i++)
      job.blockFlagged[i] = p == ZPLANE_ALPHA ? 0 : (b->subFlags >> (chroma ? i : i >> 2)) & 1;
    job.realWidth = int32_t(chroma ? s->chromaWidth : s->width);
    job.realHeight = int32_t(chroma ? (s->height + 1) / 2 : s->height);
    job.dcNeighbours = {};
    job.dcNeighbours.hasLeft = left != nullptr;
    job.dcNeighbours.hasAbove = b->above != nullptr;
    if (left) EdgeDc(left, p, 0, job.dcNeighbours.left);
    if (b->above) EdgeDc(b->above, p, 1, job.dcNeighbours.above);
    if (aboveLeft) job.dcNeighbours.aboveLeft = aboveLeft->dc[p][chroma ? 3 : 15];
    job.patternContext = left ? left->pattern[p][0] : 0;
    job.q = q;
    job.runCosts = &s->runCosts;
    job.recon = ReconIntra;
    static thread_local ReconContext rc[ZPLANE_COUNT];
    rc[p] = ReconContext{s, b, p};
    job.reconContext = &rc[p];
    if (!ZarvoCompGen2CodePlane(&job, &sc.result[p])) return 1e300;
    // Beyond the buffers of the syntax: this quantiser is infinitely expensive.
    if (sc.result[p].bits > kPlaneBits || sc.result[p].headBits > kHeadBits) return 1e300;
    dist += sc.result[p].distortion;
    total += sc.result[p].bits;
  }
  if (total > int(ZG2E_BLOCK_BITS)) return 1e300;
  *distortion = dist;
  *bits = total;
  return dist * lambda + total;
}

void CodeIntra(ZarvoCompGen2State *s, ZarvoCompGen2Block *b, double lambda)
{
  Scratch &sc = t_scratch;
  const int predicted = ZarvoCompGen2PredictQuantiser(b, 0);
  const bool sliceStart = b->column == 0 && !b->above;
  double cost[37];
  bool tried[37] = {};
  int bestQ = -1;
  int q = sliceStart ? 0 : predicted, step = 8;
  // Codes q; keeps it in the block when it is the cheapest so far. Returns its cost.
  auto consider = [&](int qq) {
    double d = 0;
    int bits = 0;
    const double c = TryIntra(s, b, lambda, qq, predicted, sc, &d, &bits);
    if (c < b->bestCost) {
      b->bestCost = c;
      b->bestDistortion = float(d);
      b->bestBits = bits;
      bestQ = qq;
      for (int p = 0; p < ZPLANE_COUNT; p++)
        if (Coded(s, p)) {
          sc.best[p] = sc.result[p];
          sc.bestJob[p] = sc.job[p];
        }
    }
    return c;
  };
  for (;;) {
    const double c = consider(q);
    tried[q] = true;
    cost[q] = c;
    if (sliceStart) break;
    int best = -1;
    for (int i = 0; i <= 36; i++)
      if (tried[i] && (best < 0 || cost[i] < cost[best])) best = i;
    int next = -1;
    for (;;) {
      if (best - step >= 0 && !tried[best - step]) {
        next = best - step;
        break;
      }
      if (best + step <= 36 && !tried[best + step]) {
        next = best + step;
        break;
      }
      if (step == 1) {
        if (lambda > 16384 && !tried[0]) next = 0;
        break;
      }
      step /= 2;
    }
    if (next < 0) break;
    q = next;
  }
  // Nothing fitted (a slice's first block tries q = 0 only): coarser quantisers until one does.
  for (q = 4; bestQ < 0 && q <= 36; q += 4) consider(q);

  // The block's bits: quantiser delta, then every plane.
  ZarvoBitWriter w;
  ZarvoBitWriterInit(&w, b->bits, ZG2E_BLOCK_BITS / 32);
  ZarvoCompGen2WriteQuantiserDelta(&w, bestQ - predicted);
  b->headerBits = ZarvoCompGen2QuantiserDeltaBits(bestQ - predicted);
  for (int p = 0; p < ZPLANE_COUNT; p++) {
    if (!Coded(s, p)) {
      b->pattern[p][0] = b->column > 0 ? (b - 1)->pattern[p][0] : 0;
      continue;
    }
    ZarvoCompGen2WritePlane(&w, &sc.bestJob[p], &sc.best[p]);
    b->pattern[p][0] = sc.best[p].pattern;
    memcpy(b->dc[p], sc.best[p].dc.value, sizeof(b->dc[p]));
    const int32_t pitch = PitchOf(s, p);
    const int size = IsChroma(p) ? 16 : 32;
    for (int y = 0; y < size; y++) memcpy(b->recon[p] + y * pitch, sc.best[p].recon + y * size, size_t(size));
  }
  b->bestBits = int32_t(ZarvoBitWriterBits(&w));
  ZarvoBitWriterFlush(&w);
  for (int p = 0; p < ZPLANE_COUNT; p++) b->pattern[p][1] = b->column > 0 ? (b - 1)->pattern[p][1] : 0;
  b->quant[0] = bestQ;
  b->quant[1] = ZarvoCompGen2PredictQuantiser(b, 1);
  b->mode = ZG2_MODE_INTRA;
  b->modeCode = 0;
}

}  // namespace

void ZarvoCompGen2EncodeBlock(void *state, ZarvoCompGen2Block *b, uint32_t)
{
  ZarvoCompGen2State *s = static_cast<ZarvoCompGen2State *>(state);
  b->bestCost = 1e300;
  b->bestDistortion = 1e36f;
  b->bestBits = 65536;
  b->mode = ZG2E_MODE_UNDECIDED;
  if (!b->evaluated) ZarvoCompGen2EvalPlanes(b, s);
  const double lambda = s->quality / ActivityFactor(s, b);
  CodeIntra(s, b, lambda);
  static const uint8_t kStart[4] = {2, 3, 1, 0};
  memcpy(b->moveList, b->column > 0 ? (b - 1)->moveList : kStart, 4);
}
