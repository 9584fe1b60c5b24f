// Generation-2 block coding: the once-per-frame source analysis, the activity weighting, the
// quantiser prediction and pattern search, the intra coder and the mode decision of a block.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <emmintrin.h>

#include "zarvo/gen2/gen2_block.h"
#include "zarvo/gen2/gen2_mc_simd.h"
#include "zarvo/gen2/gen2_recon.h"
#include "zarvocomp/gen2/gen2enc.h"
#include "zarvocomp/gen2/gen2enc_motion.h"

namespace {

constexpr auto IsChroma = ZarvoCompGen2IsChroma;
constexpr auto Coded = ZarvoCompGen2Coded;
constexpr auto PitchOf = ZarvoCompGen2Pitch;

// The decoder's plane numbering of the elements equals ZPLANE_*.
static_assert(int(ZG2_PLANE_Y) == int(ZPLANE_Y) && int(ZG2_PLANE_CR) == int(ZPLANE_CR) &&
                  int(ZG2_PLANE_ALPHA) == int(ZPLANE_ALPHA) && int(ZG2_PLANE_HDR) == int(ZPLANE_HDR),
              "plane numbering");

constexpr int kPlaneBits = 16384, kHeadBits = 1024;
// Evaluated flag bits: the source analysis, the copy distortion.
constexpr uint8_t kSourceDone = 1, kCopyDone = 2;
const uint8_t kStartList[4] = {ZG2_MODE_MOTION, ZG2_MODE_RESIDUAL, ZG2_MODE_COPY, ZG2_MODE_INTRA};

thread_local ZarvoCompGen2Scratch t_scratch;

uint32_t DcSum8(const uint8_t *src, int32_t pitch)
{
  uint32_t v;
  ZarvoGen2DcSum8(&v, src, pitch);
  return v;
}

// DC values the decoder predicts an intra block from, per neighbour edge: the neighbour's own DC
// values when it was intra, else the DC sums of its (unfiltered) reconstruction.
void EdgeDc(const ZarvoCompGen2State *s, const ZarvoCompGen2Block *n, int p, bool right,
            int32_t *out)
{
  static const int kRight16[4] = {5, 7, 13, 15}, kBottom16[4] = {10, 11, 14, 15};
  static const int kRight4[2] = {1, 3}, kBottom4[2] = {2, 3};
  const bool chroma = IsChroma(p);
  const int count = chroma ? 2 : 4, size = chroma ? 16 : 32;
  const int32_t pitch = PitchOf(s, p);
  if (n->mode == ZG2_MODE_INTRA) {
    const int *idx = right ? (chroma ? kRight4 : kRight16) : (chroma ? kBottom4 : kBottom16);
    for (int i = 0; i < count; i++) out[i] = n->dc[p][idx[i]];
    return;
  }
  for (int i = 0; i < count; i++) {
    const uint8_t *at = right ? n->recon[p] + 8 * i * pitch + size - 8
                              : n->recon[p] + (size - 8) * pitch + 8 * i;
    out[i] = int32_t(DcSum8(at, pitch));
  }
}

int32_t CornerDc(const ZarvoCompGen2State *s, const ZarvoCompGen2Block *n, int p)
{
  const bool chroma = IsChroma(p);
  const int size = chroma ? 16 : 32;
  const int32_t pitch = PitchOf(s, p);
  if (n->mode == ZG2_MODE_INTRA) return n->dc[p][chroma ? 3 : 15];
  return int32_t(DcSum8(n->recon[p] + (size - 8) * pitch + size - 8, pitch));
}

float ActivityFactor(const ZarvoCompGen2State *s, const ZarvoCompGen2Group (*source)[4])
{
  static const double kRange[4][2] = {{0.5, 2.0}, {1.0, 1.0}, {0.75, 4.0 / 3.0}, {0.25, 4.0}};
  const double a = std::sqrt(double(ZarvoCompGen2AcEnergy(source, s->alphaCoded, s->hdrCoded))) / 1024;
  return float(std::min(kRange[s->activityMode][1], std::max(kRange[s->activityMode][0], a)));
}

template <bool kSquare>
double Term(float v)
{
  // A float's square is exact in double.
  const double d = v;
  return kSquare ? d * d : std::fabs(d);
}

// Sum over the AC values of the coded planes, chroma counted twice. One running sum gives the
// defining order; four (one per block) add up without one long chain of dependent additions.
template <bool kSquare, int kLanes>
double AcSumLanes(const ZarvoCompGen2Group (*coef)[4], int alphaCoded, int hdrCoded)
{
  double e = 0;
  for (int p = 0; p < ZPLANE_COUNT; p++) {
    if ((p == ZPLANE_ALPHA && !alphaCoded) || (p == ZPLANE_HDR && !hdrCoded)) continue;
    const int groups = IsChroma(p) ? 1 : 4;
    double lane[kLanes] = {};
    for (int g = 0; g < groups; g++)
      for (int i = 1; i < 64; i++)
        for (int k = 0; k < 4; k++) lane[k % kLanes] += Term<kSquare>(coef[p][g].c[i][k]);
    double sum = lane[0];
    if (kLanes == 4) sum = (lane[0] + lane[1]) + (lane[2 % kLanes] + lane[3 % kLanes]);
    e += IsChroma(p) ? 2 * sum : sum;
  }
  return e;
}

// The sum as a float. Of at most a few thousand non-negative terms, each order's result lies
// within 2^-40 of it from the exact sum, so where both ends of a 2^-30 margin round to the same
// float the defining order does too; only a sum that close to a float's rounding edge is added
// up again in that order.
template <bool kSquare>
float AcSum(const ZarvoCompGen2Group (*coef)[4], int alphaCoded, int hdrCoded)
{
  const double e = AcSumLanes<kSquare, 4>(coef, alphaCoded, hdrCoded);
  const float lo = float(e - e * 0x1p-30), hi = float(e + e * 0x1p-30);
  if (lo == hi) return lo;
  return float(AcSumLanes<kSquare, 1>(coef, alphaCoded, hdrCoded));
}

// Codes the block intra at quantiser q into the scratch results; returns its cost (1e300 when a
// plane failed or went beyond the syntax's buffers), or a partial cost above bound once it is clear
// that q changes nothing.
double TryIntra(ZarvoCompGen2State *s, ZarvoCompGen2Block *b, double lambda, int q, int predicted,
                int modeBits, double bound, ZarvoCompGen2Scratch &sc, double *distortion, int *bits)
{
  double dist = 0;
  int total = modeBits + ZarvoCompGen2QuantiserDeltaBits(q - predicted);
  for (int p = 0; p < ZPLANE_COUNT; p++) {
    if (!Coded(s, p)) continue;
    // The plane coder's first step, done once a frame by the source analysis.
    if (!b->sourceDcFinite[p]) return 1e300;
    // The search codes the source's transforms kept by the analysis, with the memo's DC values.
    ZarvoCompGen2SearchJob(&sc, s, b, p, ZG2C_KIND_INTRA, lambda, q, nullptr, nullptr);
    ZarvoCompGen2SetStop(sc.job[p], bound, lambda, dist, total);
    const int coded = ZarvoCompGen2CodePlane(sc.job[p], sc.result[p]);
    if (!coded) return 1e300;
    // Stopped: already above the bound with part of the plane.
    if (coded == 2) return (dist + sc.result[p]->distortion) * lambda + (total + sc.result[p]->bits);
    if (sc.result[p]->bits > kPlaneBits || sc.result[p]->headBits > kHeadBits) return 1e300;
    dist += sc.result[p]->distortion;
    total += sc.result[p]->bits;
    if (dist * lambda + total > bound) return dist * lambda + total;
  }
  if (total > int(ZG2E_BLOCK_BITS)) return 1e300;
  *distortion = dist;
  *bits = total;
  return dist * lambda + total;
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

void ZarvoCompGen2QuantiserStart(ZarvoCompGen2QuantSearch *qs, int first, bool single,
                                 double lambda)
{
  std::fill(qs->tried, qs->tried + 37, false);
  qs->q = std::max(0, std::min(36, first));
  qs->step = 8;
  qs->single = single;
  qs->lambda = lambda;
  qs->best = -1;
  qs->scan = false;
}

int ZarvoCompGen2BestQuantiser(const ZarvoCompGen2QuantSearch *qs)
{
  if (!qs->scan) return qs->best;
  int best = -1;
  for (int i = 0; i <= 36; i++)
    if (qs->tried[i] && (best < 0 || qs->cost[i] < qs->cost[best])) best = i;
  return best;
}

double ZarvoCompGen2QuantiserBound(const ZarvoCompGen2QuantSearch *qs, double blockBest)
{
  // Costs only grow as planes are added; a q dearer than the search's best and than the block's
  // best leaves both alone.
  const int best = ZarvoCompGen2BestQuantiser(qs);
  return best < 0 ? 1e300 : std::max(qs->cost[best], blockBest);
}

int ZarvoCompGen2QuantiserStep(ZarvoCompGen2QuantSearch *qs, double cost, double distortion,
                               int32_t bits)
{
  const int q = qs->q;
  if (qs->tried[q] || std::isnan(cost))
    qs->scan = true;
  else if (qs->best < 0 || cost < qs->cost[qs->best] || (cost == qs->cost[qs->best] && q < qs->best))
    qs->best = q;
  qs->tried[q] = true;
  qs->cost[q] = cost;
  qs->distortion[q] = distortion;
  qs->bits[q] = bits;
  if (qs->single) return -1;
  const int best = ZarvoCompGen2BestQuantiser(qs);
  for (;;) {
    if (best - qs->step >= 0 && !qs->tried[best - qs->step]) return qs->q = best - qs->step;
    if (best + qs->step <= 36 && !qs->tried[best + qs->step]) return qs->q = best + qs->step;
    if (qs->step == 1) return qs->lambda > 16384 && !qs->tried[0] ? (qs->q = 0) : -1;
    qs->step /= 2;
  }
}

int ZarvoCompGen2WriteModeCode(ZarvoBitWriter *w, const ZarvoCompGen2Block *b, int mode)
{
  const uint8_t *list = b->column > 0 ? (b - 1)->moveList : kStartList;
  const int index = int(std::find(list, list + 4, uint8_t(mode)) - list);
  static const uint32_t kCode[4][2] = {{1, 1}, {2, 2}, {0, 3}, {4, 3}};  // 1, 01, 000, 001
  if (w) ZarvoBitWriterPut(w, kCode[index][0], int(kCode[index][1]));
  return int(kCode[index][1]);
}

float ZarvoCompGen2AcEnergy(const ZarvoCompGen2Group (*coef)[4], int alphaCoded, int hdrCoded)
{
  return AcSum<true>(coef, alphaCoded, hdrCoded);
}

float ZarvoCompGen2AcMagnitude(const ZarvoCompGen2Group (*coef)[4], int alphaCoded, int hdrCoded)
{
  return AcSum<false>(coef, alphaCoded, hdrCoded);
}

namespace {

// The source side of a 16x16 area's distortion: where it lies, its activities and its masks.
struct SourceArea {
  const uint8_t *src;
  int32_t pitch;
  const int32_t *activity;
  int top, bottom;
};

SourceArea SourceAreaOf(const ZarvoCompGen2State *s, const ZarvoCompGen2Block *b, int p, int group)
{
  const int32_t sp = PitchOf(s, p);
  const bool chroma = IsChroma(p);
  const int ox = chroma ? 0 : (group & 1) * 16, oy = chroma ? 0 : (group >> 1) * 16;
  SourceArea a{b->src[p] + oy * sp + ox, sp, b->activity[p] + (chroma ? 0 : 4 * group), ZG2M_ALL, ZG2M_ALL};
  const uint8_t f = b->subFlags;
  if (p == ZPLANE_Y) {
    if (f >> group & 1) a.top = a.bottom = ZG2M_CLEARED;
  } else if (chroma) {
    a.top = ZarvoCompGen2MaskFor(f & 1, f & 2);
    a.bottom = ZarvoCompGen2MaskFor(f & 4, f & 8);
  }
  return a;
}

// A candidate's distortion in two steps: the masked SAD with the largest difference, whose sum
// is the distortion's floor, then (when the SAD asks for it) the texture term.
struct CandidateDistortion {
  const ZarvoCompGen2CostDsp *dsp;
  const SourceArea *area;
  const uint8_t *cand;
  int32_t pitch;
  uint32_t sad, mx;
  float floor;
  CandidateDistortion(const ZarvoCompGen2CostDsp *k, const SourceArea &a, const uint8_t *c, int32_t cp)
      : dsp(k), area(&a), cand(c), pitch(cp), mx(0)
  {
    sad = dsp->maskedSad(&mx, cand, pitch, a.src, a.pitch, ZarvoCompGen2Masks[a.top], ZarvoCompGen2Masks[a.bottom]);
    floor = float(sad + mx);
  }
  // Whether the texture term is still to measure.
  bool Textured() const { return sad >= 200; }
  float Exact(const int32_t *activity = nullptr) const
  {
    int32_t a[4];
    if (Textured() && !activity) {
      dsp->activity16(a, cand, pitch);
      activity = a;
    }
    return ZarvoCompGen2DistortionOf(sad, mx, activity, area->activity);
  }
};

bool SameArea(const uint8_t *a, int32_t pitch, const uint8_t *b)
{
  __m128i all = _mm_set1_epi8(-1);
  for (int y = 0; y < 16; y++)
    all = _mm_and_si128(all, _mm_cmpeq_epi8(ZarvoLoad16(a + y * pitch), ZarvoLoad16(b + 16 * y)));
  return _mm_movemask_epi8(all) == 0xFFFF;
}

}  // namespace

float ZarvoCompGen2AreaDistortion(const ZarvoCompGen2State *s, const ZarvoCompGen2Block *b, int p,
                                  int group, const uint8_t *cand, int32_t candPitch)
{
  const SourceArea a = SourceAreaOf(s, b, p, group);
  return ZarvoCompGen2DistortionArea(&s->kernels.dsp, cand, candPitch, a.src, a.pitch, a.activity, a.top,
                                     a.bottom);
}

float ZarvoCompGen2IntraReconCost(void *context, int group, int16_t *coef, const int32_t *dc,
                                  uint32_t last, uint8_t *out, int32_t outPitch)
{
  const ZarvoCompGen2ReconContext &c = *static_cast<const ZarvoCompGen2ReconContext *>(context);
  alignas(16) uint8_t smooth[16 * 16];
  ZarvoGen2InverseTransformPut(out, coef, dc, outPitch, last, smooth, 16);
  const SourceArea area = SourceAreaOf(c.s, c.b, c.plane, group);
  if (area.top == ZG2M_CLEARED && area.bottom == ZG2M_CLEARED) return 0;
  const ZarvoCompGen2CostDsp *dsp = &c.s->kernels.dsp;
  const CandidateDistortion first(dsp, area, out, outPitch);
  int levels = 0;
  for (int k = 0; k < 4; k++) levels += ((last >> (8 * k)) & 0xFF) != 0;
  // The transform also offers its variant with the DC-only blocks smoothed: keep the closer one
  // (the first unless the variant is strictly closer). Where both are the same picture one
  // distortion serves.
  float d = 0;
  if (levels > 2 || SameArea(out, outPitch, smooth)) {
    d = first.Exact();
  } else {
    // The variant's blocks without levels are flat: no texture activity. Each side's texture
    // term is measured only when the other side's distortion does not already settle the choice
    // against the floor.
    const CandidateDistortion second(dsp, area, smooth, 16);
    static const int32_t kFlat[4] = {};
    float d2 = 0;
    bool variant;
    if (!second.Textured() || levels == 0) {
      d2 = second.Exact(kFlat);
      variant = d2 < first.floor || d2 < (d = first.Exact());
    } else {
      d = first.Exact();
      variant = second.floor < d && (d2 = second.Exact()) < d;
    }
    if (variant) {
      for (int y = 0; y < 16; y++) memcpy(out + y * outPitch, smooth + y * 16, 16);
      d = d2;
    }
  }
  return IsChroma(c.plane) ? 2 * d : d;
}

void ZarvoCompGen2SetupPlane(ZarvoCompGen2PlaneJob *job, ZarvoCompGen2ReconContext *rc,
                             const ZarvoCompGen2State *s, const ZarvoCompGen2Block *b, int p,
                             int kind, double lambda, int q, const ZarvoCompGen2Group *coef,
                             const uint8_t *pred)
{
  const bool allFlagged = (b->subFlags & 15) == 15;
  const bool chroma = IsChroma(p);
  const ZarvoCompGen2Block *left = b->column > 0 ? b - 1 : nullptr;
  job->kind = kind;
  job->plane = p;
  job->groups = chroma ? 1 : 4;
  job->coef = coef;
  double weight = chroma ? 2 * lambda : lambda;
  if (allFlagged && p != ZPLANE_ALPHA) weight *= kZarvoCompGen2Transparent;
  job->weight = weight;
  const int scale = chroma ? 2 : 1;
  for (int g = 0; g < 4; g++) {
    job->groupFlagged[g] = chroma ? allFlagged : (p != ZPLANE_ALPHA && (b->subFlags >> g & 1));
    job->groupX[g] = int32_t(b->x) / scale + (g & 1) * 16;
    job->groupY[g] = int32_t(b->y) / scale + (g >> 1) * 16;
  }
  for (int i = 0; i < 16; i++)
    job->blockFlagged[i] = p == ZPLANE_ALPHA ? 0 : (b->subFlags >> (chroma ? i : i >> 2)) & 1;
  job->realWidth = int32_t(chroma ? s->chromaWidth : s->width);
  job->realHeight = int32_t(chroma ? (s->height + 1) / 2 : s->height);
  job->dcNeighbours = {};
  if (kind == ZG2C_KIND_INTRA) {
    ZarvoGen2DcNeighbours &n = job->dcNeighbours;
    n.hasLeft = left != nullptr;
    n.hasAbove = b->above != nullptr;
    if (left) EdgeDc(s, left, p, true, n.left);
    if (b->above) EdgeDc(s, b->above, p, false, n.above);
    if (left && b->above) n.aboveLeft = CornerDc(s, b->above - 1, p);
  }
  job->patternContext = left ? left->pattern[p][kind] : 0;
  job->q = q;
  job->runCosts = &s->runCosts;
  job->dsp = &s->kernels.dsp;
  job->stop = 0;
  job->memo = nullptr;
  job->recon = kind == ZG2C_KIND_INTRA ? ZarvoCompGen2IntraReconCost : ZarvoCompGen2InterReconCost;
  *rc = ZarvoCompGen2ReconContext{s, b, p, pred, nullptr};
  job->reconContext = rc;
}

ZarvoCompGen2PlaneJob *ZarvoCompGen2SearchJob(ZarvoCompGen2Scratch *sc, const ZarvoCompGen2State *s,
                                              const ZarvoCompGen2Block *b, int p, int kind,
                                              double lambda, int q, const ZarvoCompGen2Group *coef,
                                              const uint8_t *pred)
{
  ZarvoCompGen2SearchMemo &m = sc->memo[p];
  // An intra search without coefficients of its own codes the block's source transforms.
  if (!coef && kind == ZG2C_KIND_INTRA) coef = b->sourceTransform[p];
  if (!m.jobReady) {
    ZarvoCompGen2SetupPlane(&m.job, &sc->recon[p], s, b, p, kind, lambda, q, coef, pred);
    // The residual coder's prediction: its distortions known from the motion-only coder serve
    // the reconstructions equal to it.
    if (kind == ZG2C_KIND_RESIDUAL && pred == sc->pred.plane[p]) {
      if (p == ZPLANE_Y)
        sc->recon[p].predArea = sc->lumaDistortion;
      else if (IsChroma(p) && sc->chromaReady)
        sc->recon[p].predArea = &sc->chromaDistortion[p == ZPLANE_CB];
    }
    m.job.memo = &m;
    m.jobReady = 1;
  }
  // The two stores take turns as the job tried and the best one: each is filled once a search.
  ZarvoCompGen2PlaneJob *job = sc->job[p];
  const uint8_t store = job == &sc->jobStore[0][p] ? 1 : 2;
  if (!(m.jobCopies & store)) {
    *job = m.job;
    m.jobCopies |= store;
  }
  job->q = q;
  job->stop = 0;
  return job;
}

void ZarvoCompGen2StoreRecon(const ZarvoCompGen2State *s, ZarvoCompGen2Block *b, int p,
                             const uint8_t *recon, int32_t pitch)
{
  const int32_t dp = PitchOf(s, p);
  // Rows of a size known here: each copy is a pair of vector moves rather than a call.
  if (IsChroma(p))
    for (int y = 0; y < 16; y++) memcpy(b->recon[p] + y * dp, recon + y * pitch, 16);
  else
    for (int y = 0; y < 32; y++) memcpy(b->recon[p] + y * dp, recon + y * pitch, 32);
}

void ZarvoCompGen2CarryPatterns(ZarvoCompGen2Block *b, const bool coded[ZPLANE_COUNT][2])
{
  for (int p = 0; p < ZPLANE_COUNT; p++)
    for (int k = 0; k < 2; k++)
      if (!coded[p][k]) b->pattern[p][k] = b->column > 0 ? (b - 1)->pattern[p][k] : 0;
}

void ZarvoCompGen2EvalPlanes(ZarvoCompGen2Block *b, ZarvoCompGen2State *s)
{
  if (!(b->evaluated & kSourceDone)) {
    const ZarvoCompGen2CostDsp *dsp = &s->kernels.dsp;
    // The source's transforms: the block's texture measures, and the intra coder's transforms and
    // DC values, the same in every pass of the frame.
    ZarvoCompGen2Group source[ZPLANE_COUNT][4];
    for (int p = 0; p < ZPLANE_COUNT; p++) {
      if (!Coded(s, p)) continue;
      const int32_t pitch = PitchOf(s, p);
      const int groups = IsChroma(p) ? 1 : 4;
      for (int g = 0; g < groups; g++) {
        const uint8_t *area = b->src[p] + (g >> 1) * 16 * pitch + (g & 1) * 16;
        ZarvoCompGen2Activity(dsp, b->activity[p] + 4 * g, area, pitch, 2, 2);
        ZarvoCompGen2TransformArea(&source[p][g], area, pitch);
        b->sourceTransform[p][g] = source[p][g];
      }
      b->sourceDcFinite[p] = uint8_t(ZarvoCompGen2DcValues(b->sourceDc[p], source[p], 4 * groups));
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
    // Neither depends on the pass's quality: once per frame.
    b->activityFactor = ActivityFactor(s, source);
    b->sourceMagnitude = ZarvoCompGen2AcMagnitude(source, s->alphaCoded, s->hdrCoded);
    b->evaluated |= kSourceDone;
  }
  // A frame promoted to key and taken back codes inter after all: the copy distortion waits for
  // the first inter pass.
  if (!s->key && !(b->evaluated & kCopyDone)) {
    b->copyDistortion = ZarvoCompGen2CopyDistortion(s, b);
    b->evaluated |= kCopyDone;
  }
}

void ZarvoCompGen2IntraMemo(ZarvoCompGen2Scratch *sc, const ZarvoCompGen2State *s,
                            const ZarvoCompGen2Block *b)
{
  ZarvoCompGen2ForgetMemo(sc);
  // The source analysis made the DC values for every pass of the frame; the search's first q
  // scales the transforms into the memo's own values.
  for (int p = 0; p < ZPLANE_COUNT; p++) {
    if (!Coded(s, p)) continue;
    ZarvoCompGen2SearchMemo &m = sc->memo[p];
    memcpy(m.dcValues, b->sourceDc[p], sizeof(m.dcValues));
    m.dcReady = 1;
  }
}

void ZarvoCompGen2CodeIntra(ZarvoCompGen2Block *b, ZarvoCompGen2State *s, double lambda,
                            ZarvoCompGen2Scratch *scratch)
{
  ZarvoCompGen2Scratch &sc = *scratch;
  ZarvoCompGen2IntraMemo(&sc, s, b);
  const int predicted = ZarvoCompGen2PredictQuantiser(b, 0);
  const bool sliceStart = b->column == 0 && !b->above;
  const int modeBits = s->key ? 0 : ZarvoCompGen2WriteModeCode(nullptr, b, ZG2_MODE_INTRA);
  int bestQ = -1;
  double bestDistortion = 0;
  ZarvoCompGen2QuantSearch qs;
  ZarvoCompGen2QuantiserStart(&qs, sliceStart ? 0 : predicted, sliceStart, lambda);
  // Codes q; keeps it when it is cheaper than the block's best so far.
  auto consider = [&](int q) {
    double d = 0;
    int bits = 0;
    const double c = TryIntra(s, b, lambda, q, predicted, modeBits,
                              ZarvoCompGen2QuantiserBound(&qs, b->bestCost), sc, &d, &bits);
    if (c < b->bestCost) {
      b->bestCost = c;
      bestDistortion = d;
      b->bestBits = bits;
      bestQ = q;
      ZarvoCompGen2KeepPlanes(s, &sc);
    }
    return c;
  };
  for (int q = qs.q; q >= 0;) q = ZarvoCompGen2QuantiserStep(&qs, consider(q), 0, 0);
  // Nothing fitted and no other mode was coded (a slice's first block tries q = 0 only): coarser
  // quantisers until one does.
  if (b->mode == ZG2E_MODE_UNDECIDED)
    for (int q = 4; bestQ < 0 && q <= 36; q += 4) consider(q);
  if (bestQ < 0) return;

  ZarvoBitWriter w;
  ZarvoCompGen2StartBlockBits(&w, b, b->bestBits);
  if (!s->key) ZarvoCompGen2WriteModeCode(&w, b, ZG2_MODE_INTRA);
  ZarvoCompGen2WriteQuantiserDelta(&w, bestQ - predicted);
  b->headerBits = modeBits + ZarvoCompGen2QuantiserDeltaBits(bestQ - predicted);
  bool coded[ZPLANE_COUNT][2] = {};
  for (int p = 0; p < ZPLANE_COUNT; p++) {
    if (!Coded(s, p)) continue;
    ZarvoCompGen2WritePlane(&w, sc.bestJob[p], sc.best[p]);
    b->pattern[p][0] = sc.best[p]->pattern;
    coded[p][0] = true;
    memcpy(b->dc[p], sc.best[p]->dc.value, sizeof(b->dc[p]));
    ZarvoCompGen2StoreRecon(s, b, p, sc.best[p]->recon, IsChroma(p) ? 16 : 32);
  }
  b->bestBits = int32_t(ZarvoBitWriterBits(&w));
  ZarvoBitWriterFlush(&w);
  b->bestDistortion = float(bestDistortion);
  ZarvoCompGen2CarryPatterns(b, coded);
  b->quant[0] = bestQ;
  b->quant[1] = ZarvoCompGen2PredictQuantiser(b, 1);
  b->mode = ZG2_MODE_INTRA;
  b->modeCode = uint8_t(modeBits);
  if (s->key)
    memset(b->vectors, 0, sizeof(b->vectors));
  else
    ZarvoCompGen2StorePredictions(b);
}

namespace {

// Inter frames: copy, then motion with the texture tests deciding whether intra and the residual
// are tried, then intra, then the residual after all for a block that stayed expensive.
void DecideInter(ZarvoCompGen2Block *b, ZarvoCompGen2State *s, double lambda, ZarvoCompGen2Scratch &sc)
{
  int tI = 1, tR = 1;  // try intra (3: certainly), try residual
  if (b->bestDistortion != 0) ZarvoCompGen2CodeCopy(b, s, lambda);
  sc.haveVectors = false;
  if (b->bestDistortion != 0 && ZarvoCompGen2MotionSearch(sc.vectors, b, s, lambda)) {
    sc.haveVectors = true;
    ZarvoCompGen2ForgetPrediction(&sc);
    ZarvoCompGen2BuildPrediction(sc.residual, &sc.pred, s, b, sc.vectors);
    const float U = b->sourceMagnitude;
    const float R = ZarvoCompGen2AcMagnitude(sc.residual, s->alphaCoded, s->hdrCoded);
    if (0.75f * U > R) tI = 0;
    if (0.75f * R > U) tR = 0;
    if (U == 0 || (b->column == 0 && !b->above)) tI = 3;
    if (tI == 0) tR = 1;
    ZarvoCompGen2CodeMotionOnly(b, s, lambda, &sc);
    if (b->bestDistortion != 0 && tR == 1) ZarvoCompGen2CodeInter(b, s, lambda, &sc);
  }
  const auto expensive = [b] { return b->bestBits > 2500 || b->bestDistortion > 4000; };
  bool intra = tI == 3 || (b->bestDistortion != 0 && (tI == 1 || expensive()));
  if (intra) {
    ZarvoCompGen2CodeIntra(b, s, lambda, &sc);
    // Residual skipped by the texture test, but the block is still expensive: try it as well.
    if (tR == 0 && expensive()) ZarvoCompGen2CodeInter(b, s, lambda, &sc);
  }
}

}  // namespace

void ZarvoCompGen2EncodeBlock(void *state, ZarvoCompGen2Block *b, uint32_t)
{
  ZarvoCompGen2State *s = static_cast<ZarvoCompGen2State *>(state);
  ZarvoCompGen2Scratch &sc = t_scratch;
  b->bestCost = 1e300;
  b->bestDistortion = 1e36f;
  b->bestBits = 65536;
  b->mode = ZG2E_MODE_UNDECIDED;
  ZarvoCompGen2EvalPlanes(b, s);
  const double lambda = s->quality / b->activityFactor;
  const uint8_t *left = b->column > 0 ? (b - 1)->moveList : kStartList;
  if (s->key)
    ZarvoCompGen2CodeIntra(b, s, lambda, &sc);
  else
    DecideInter(b, s, lambda, sc);

  // The chosen mode moves up one place in the list the block to the right codes against.
  memcpy(b->moveList, left, 4);
  const int index = int(std::find(b->moveList, b->moveList + 4, b->mode) - b->moveList);
  if (index > 0 && index < 4) std::swap(b->moveList[index - 1], b->moveList[index]);
}
