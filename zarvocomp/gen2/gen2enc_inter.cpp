// Generation-2 inter block modes: the motion-compensated prediction as the decoder forms it, the
// copy and motion distortions, and the coders of copy, motion without residual and motion with
// residual.
#include <algorithm>
#include <cstring>

#include "zarvo/gen2/gen2_block.h"
#include "zarvo/gen2/gen2_dsp.h"
#include "zarvo/gen2/gen2_recon.h"
#include "zarvocomp/gen2/gen2enc.h"
#include "zarvocomp/gen2/gen2enc_motion.h"

namespace {

constexpr auto IsChroma = ZarvoCompGen2IsChroma;
constexpr auto Coded = ZarvoCompGen2Coded;
constexpr auto PitchOf = ZarvoCompGen2Pitch;

constexpr int kPlaneBits = 16384, kHeadBits = 1024;

// Distortion of one plane of a candidate block (see ZarvoCompGen2MotionOnlyDistortion); a chroma
// plane's area distortion is measured here unless known (not null).
// Luma's group distortions are taken from, or kept in, lumaArea when given (NaN: not measured).
float PlaneDistortion(const ZarvoCompGen2State *s, const ZarvoCompGen2Block *b, int p,
                      const uint8_t *cand, int32_t pitch, const float *known = nullptr,
                      float *lumaArea = nullptr)
{
  const uint8_t f = b->subFlags;
  if (IsChroma(p))
    return (f & 15) == 15 ? 0.0f : 2 * (known ? *known : ZarvoCompGen2AreaDistortion(s, b, p, 0, cand, pitch));
  // Alpha and HDR count every quarter inside the picture, transparent or not.
  uint8_t skip = f;
  if (p != ZPLANE_Y) {
    skip = 0;
    if (b->x + 16 >= s->width) skip |= 10;
    if (b->y + 16 >= s->height) skip |= 12;
  }
  if (p != ZPLANE_Y) lumaArea = nullptr;
  float d = 0;
  for (int q = 0; q < 4; q++) {
    if (skip >> q & 1) continue;
    if (lumaArea && lumaArea[q] == lumaArea[q]) {
      d += lumaArea[q];
      continue;
    }
    const float a = ZarvoCompGen2AreaDistortion(s, b, p, q, cand + (q >> 1) * 16 * pitch + (q & 1) * 16, pitch);
    if (lumaArea) lumaArea[q] = a;
    d += a;
  }
  return d;
}

size_t BlockOffset(const ZarvoCompGen2State *s, const ZarvoCompGen2Block *b, int p)
{
  return IsChroma(p) ? size_t(b->y / 2) * s->chromaPitch + b->x / 2 : size_t(b->y) * s->pitch + b->x;
}

// Mode code and, for the motion modes, the vectors; returns the bits, or -1 when the vectors
// cannot be coded.
int WriteHeader(ZarvoBitWriter *w, const ZarvoCompGen2Block *b, int mode, const int32_t v[4][2])
{
  const uint64_t start = ZarvoBitWriterBits(w);
  ZarvoCompGen2WriteModeCode(w, b, mode);
  if (mode != ZG2_MODE_COPY && !ZarvoCompGen2WriteVectors(w, v, b, nullptr)) return -1;
  return int(ZarvoBitWriterBits(w) - start);
}

int HeaderBits(const ZarvoCompGen2Block *b, int mode, const int32_t v[4][2])
{
  uint32_t words[64];
  ZarvoBitWriter w;
  ZarvoBitWriterInit(&w, words, 64);
  return WriteHeader(&w, b, mode, v);
}

// What the block keeps from a mode without coefficients: the header as its bits, the predicted
// quantisers, the left neighbour's pattern words.
void TakeUncoded(ZarvoCompGen2Block *b, int mode, int bits, float distortion, double cost,
                 const int32_t v[4][2])
{
  b->bestCost = cost;
  b->bestDistortion = distortion;
  b->bestBits = bits;
  b->headerBits = bits;
  b->mode = uint8_t(mode);
  b->modeCode = uint8_t(ZarvoCompGen2WriteModeCode(nullptr, b, mode));
  memcpy(b->vectors, v, sizeof(b->vectors));
  ZarvoBitWriter w;
  ZarvoCompGen2StartBlockBits(&w, b, bits);
  WriteHeader(&w, b, mode, v);
  ZarvoBitWriterFlush(&w);
  b->quant[0] = ZarvoCompGen2PredictQuantiser(b, 0);
  b->quant[1] = ZarvoCompGen2PredictQuantiser(b, 1);
  const bool none[ZPLANE_COUNT][2] = {};
  ZarvoCompGen2CarryPatterns(b, none);
}

}  // namespace

void ZarvoCompGen2BuildPrediction(ZarvoCompGen2Group (*coef)[4], ZarvoCompGen2Prediction *pred,
                                  const ZarvoCompGen2State *s, const ZarvoCompGen2Block *b,
                                  const int32_t vectors[4][2])
{
  // The decoder clamps each quarter's position into its picture (pitch x height padded to 16).
  const int32_t W = int32_t(s->pitch), H = int32_t(s->height16);
  for (int q = 0; q < 4; q++) {
    const int32_t px = ZarvoGen2ClampByParity(vectors[q][0] + 2 * int32_t(b->x) + 32 * (q & 1), 2 * W);
    const int32_t py = ZarvoGen2ClampByParity(vectors[q][1] + 2 * int32_t(b->y) + 32 * (q >> 1), 2 * H);
    for (int p = 0; p < ZPLANE_COUNT; p++) {
      if (!Coded(s, p)) continue;
      const int32_t pp = ZarvoCompGen2PredictionPitch(p);
      const int half = IsChroma(p) ? 8 : 16;
      uint8_t *d = pred->plane[p] + half * (q & 1) + half * (q >> 1) * pp;
      if (IsChroma(p))
        ZarvoGen2MotionQpel(d, s->reference[p], px, py, pp, PitchOf(s, p));
      else
        ZarvoGen2MotionHpel(d, s->reference[p], px, py, pp, PitchOf(s, p));
    }
  }
  for (int p = 0; p < ZPLANE_COUNT; p++) {
    if (!Coded(s, p)) continue;
    const int32_t pp = ZarvoCompGen2PredictionPitch(p), sp = PitchOf(s, p);
    for (int g = 0; g < (IsChroma(p) ? 1 : 4); g++) {
      const int ox = (g & 1) * 16, oy = (g >> 1) * 16;
      ZarvoCompGen2LoadDifference(&coef[p][g], pred->plane[p] + oy * pp + ox,
                                  b->src[p] + oy * sp + ox, pp, sp);
      ZarvoCompGen2Fdct8x8x4(&coef[p][g]);
      ZarvoCompGen2ScaleGroup(&coef[p][g]);
    }
  }
}

namespace {

// chroma: the Cr and Cb area distortions when known, else null; luma: the luma groups' (see
// PlaneDistortion), or null.
float MotionOnlyDistortion(const ZarvoCompGen2State *s, const ZarvoCompGen2Block *b,
                           const uint8_t *const cand[ZPLANE_COUNT], const int32_t pitch[ZPLANE_COUNT],
                           const float *chroma, float *luma = nullptr)
{
  float d = 0;
  for (int p = 0; p < ZPLANE_COUNT; p++)
    if (Coded(s, p))
      d += PlaneDistortion(s, b, p, cand[p], pitch[p],
                           chroma && IsChroma(p) ? &chroma[p == ZPLANE_CB] : nullptr, luma);
  return d;
}

// The prediction's area distortions of Cr and Cb.
const float *PredictionChroma(const ZarvoCompGen2State *s, const ZarvoCompGen2Block *b,
                              ZarvoCompGen2Scratch *sc)
{
  if (!sc->chromaReady) {
    sc->chromaDistortion[0] = ZarvoCompGen2AreaDistortion(s, b, ZPLANE_CR, 0, sc->pred.plane[ZPLANE_CR], 16);
    sc->chromaDistortion[1] = ZarvoCompGen2AreaDistortion(s, b, ZPLANE_CB, 0, sc->pred.plane[ZPLANE_CB], 16);
    sc->chromaReady = true;
  }
  return sc->chromaDistortion;
}

}  // namespace

float ZarvoCompGen2MotionOnlyDistortion(const ZarvoCompGen2State *s, const ZarvoCompGen2Block *b,
                                        const uint8_t *const cand[ZPLANE_COUNT],
                                        const int32_t pitch[ZPLANE_COUNT])
{
  return MotionOnlyDistortion(s, b, cand, pitch, nullptr);
}

float ZarvoCompGen2CopyDistortion(const ZarvoCompGen2State *s, const ZarvoCompGen2Block *b)
{
  float d = 0;
  for (int p = 0; p < ZPLANE_COUNT; p++) {
    if (!Coded(s, p)) continue;
    const size_t at = BlockOffset(s, b, p);
    const float ref = PlaneDistortion(s, b, p, s->reference[p] + at, PitchOf(s, p));
    const float own = PlaneDistortion(s, b, p, b->reconOther[p], PitchOf(s, p));
    d += std::min(ref, own);
  }
  return d;
}

float ZarvoCompGen2InterReconCost(void *context, int group, int16_t *coef, const int32_t *dc,
                                  uint32_t last, uint8_t *out, int32_t outPitch)
{
  const ZarvoCompGen2ReconContext &c = *static_cast<const ZarvoCompGen2ReconContext *>(context);
  const int32_t pp = ZarvoCompGen2PredictionPitch(c.plane);
  const int ox = IsChroma(c.plane) ? 0 : (group & 1) * 16;
  const int oy = IsChroma(c.plane) ? 0 : (group >> 1) * 16;
  const uint8_t *pred = c.pred + oy * pp + ox;
  if (last == 0) {
    // Without levels each block's residual is its DC alone, (DC word) >> 6 as the transform's DC
    // form gives it: the decoder's add store of four DC values.
    int16_t four[4];
    for (int b = 0; b < 4; b++) {
      coef[64 * b] = int16_t(uint16_t(uint32_t(dc[b] + 4) << 3));
      four[b] = int16_t(coef[64 * b] >> 6);
    }
    if (c.predArea && !(four[0] | four[1] | four[2] | four[3])) {
      // The prediction itself: its distortion is measured once.
      ZarvoCompGen2Copy16(out, pred, outPitch, pp);
      float &known = c.predArea[IsChroma(c.plane) ? 0 : group];
      if (known != known) known = ZarvoCompGen2AreaDistortion(c.s, c.b, c.plane, group, out, outPitch);
      return IsChroma(c.plane) ? 2 * known : known;
    }
    ZarvoAddDc16.load(std::memory_order_acquire)(out, outPitch, pred, pp, four);
  } else {
    ZarvoGen2InverseTransformAdd(out, coef, pred, dc, outPitch, pp, last);
  }
  const float d = ZarvoCompGen2AreaDistortion(c.s, c.b, c.plane, group, out, outPitch);
  return IsChroma(c.plane) ? 2 * d : d;
}

void ZarvoCompGen2CodeCopy(ZarvoCompGen2Block *b, ZarvoCompGen2State *s, double lambda)
{
  static const int32_t kZero[4][2] = {};
  const int bits = ZarvoCompGen2WriteModeCode(nullptr, b, ZG2_MODE_COPY);
  const float d = b->copyDistortion;
  const double cost = d * lambda + bits;
  if (!(cost < b->bestCost)) return;
  TakeUncoded(b, ZG2_MODE_COPY, bits, d, cost, kZero);
  // The decoder's copy of the co-located reference.
  for (int p = 0; p < ZPLANE_COUNT; p++) {
    if (!Coded(s, p)) continue;
    const int size = IsChroma(p) ? 16 : 32;
    const uint32_t rows = IsChroma(p) ? s->halfHeight16 : s->height16;
    const uint32_t y0 = IsChroma(p) ? b->y / 2 : b->y, x0 = IsChroma(p) ? b->x / 2 : b->x;
    const int32_t pitch = PitchOf(s, p);
    const int have = y0 < rows ? int(std::min<uint32_t>(uint32_t(size), rows - y0)) : 0;
    ZarvoGen2CopyBlock(b->recon[p], pitch,
                       s->reference[p] + (have ? size_t(y0) * uint32_t(pitch) : 0) + x0, pitch,
                       size, have, IsChroma(p));
  }
}

void ZarvoCompGen2CodeMotionOnly(ZarvoCompGen2Block *b, ZarvoCompGen2State *s, double lambda,
                                 ZarvoCompGen2Scratch *sc)
{
  const int bits = HeaderBits(b, ZG2_MODE_MOTION, sc->vectors);
  if (bits < 0) return;
  const uint8_t *cand[ZPLANE_COUNT];
  int32_t pitch[ZPLANE_COUNT];
  for (int p = 0; p < ZPLANE_COUNT; p++) {
    cand[p] = sc->pred.plane[p];
    pitch[p] = ZarvoCompGen2PredictionPitch(p);
  }
  const float d = MotionOnlyDistortion(s, b, cand, pitch, PredictionChroma(s, b, sc), sc->lumaDistortion);
  const double cost = d * lambda + bits;
  if (!(cost < b->bestCost)) return;
  TakeUncoded(b, ZG2_MODE_MOTION, bits, d, cost, sc->vectors);
  for (int p = 0; p < ZPLANE_COUNT; p++)
    if (Coded(s, p)) ZarvoCompGen2StoreRecon(s, b, p, sc->pred.plane[p], pitch[p]);
}

namespace {

// Codes the residual at q into the scratch results; returns its cost (1e300 when a plane failed or
// went beyond the syntax's buffers), or a partial cost above bound once it is clear that q changes
// nothing. *chroma receives whether the chroma residual is kept.
double TryInter(ZarvoCompGen2State *s, ZarvoCompGen2Block *b, double lambda, int q, int predicted,
                int headerBits, float chromaPrediction, double bound, ZarvoCompGen2Scratch &sc,
                double *distortion, int *bits, bool *chroma)
{
  double dist = 0, chromaDist = 0;
  // The chroma flag bit counts whatever the chroma choice.
  int total = headerBits + ZarvoCompGen2QuantiserDeltaBits(q - predicted) + 1, chromaBits = 0;
  for (int p = 0; p < ZPLANE_COUNT; p++) {
    if (!Coded(s, p)) continue;
    if (p != ZPLANE_Y && p != ZPLANE_CB && dist * lambda + total > bound) return dist * lambda + total;
    ZarvoCompGen2SearchJob(&sc, s, b, p, ZG2C_KIND_RESIDUAL, lambda, q, sc.residual[p], sc.pred.plane[p]);
    // Chroma may yet give way to the prediction alone: only the other planes stop early.
    if (!IsChroma(p)) ZarvoCompGen2SetStop(sc.job[p], bound, lambda, dist, total);
    const int coded = ZarvoCompGen2CodePlane(sc.job[p], sc.result[p]);
    if (!coded) return 1e300;
    if (coded == 2) return (dist + sc.result[p]->distortion) * lambda + (total + sc.result[p]->bits);
    if (sc.result[p]->bits > kPlaneBits || sc.result[p]->headBits > kHeadBits) return 1e300;
    if (!IsChroma(p)) {
      dist += sc.result[p]->distortion;
      total += sc.result[p]->bits;
      continue;
    }
    chromaDist += sc.result[p]->distortion;
    chromaBits += sc.result[p]->bits;
    // The chroma residual goes when the prediction alone is cheaper. Cb only adds to Cr's
    // distortion and bits (and a chroma plane always fits its limits): when Cr alone is already
    // dearer than the prediction, or when both choices already exceed the bound, Cb changes
    // nothing and is not coded.
    const bool dropped = chromaDist * lambda + chromaBits > chromaPrediction * lambda + 1;
    if (p == ZPLANE_CR && !dropped) {
      const double keptAtLeast = (dist + chromaDist) * lambda + (total + chromaBits);
      const double withoutChroma = (dist + chromaPrediction) * lambda + total;
      if (keptAtLeast > bound && withoutChroma > bound) return std::min(keptAtLeast, withoutChroma);
      continue;
    }
    *chroma = !dropped;
    dist += *chroma ? chromaDist : chromaPrediction;
    total += *chroma ? chromaBits : 0;
    if (p == ZPLANE_CR) p = ZPLANE_CB;  // decided without Cb
  }
  if (total > int(ZG2E_BLOCK_BITS)) return 1e300;
  *distortion = dist;
  *bits = total;
  return dist * lambda + total;
}

}  // namespace

void ZarvoCompGen2CodeInter(ZarvoCompGen2Block *b, ZarvoCompGen2State *s, double lambda,
                            ZarvoCompGen2Scratch *scratch)
{
  ZarvoCompGen2Scratch &sc = *scratch;
  if (!sc.haveVectors) return;
  ZarvoCompGen2ForgetMemo(&sc);
  const int header = HeaderBits(b, ZG2_MODE_RESIDUAL, sc.vectors);
  if (header < 0) return;
  const int predicted = ZarvoCompGen2PredictQuantiser(b, 1);
  const float *chroma = PredictionChroma(s, b, &sc);
  const float P = 2 * (chroma[0] + chroma[1]);
  int bestQ = -1;
  bool bestChroma = true;
  double bestDistortion = 0;
  ZarvoCompGen2QuantSearch qs;
  ZarvoCompGen2QuantiserStart(&qs, predicted, false, lambda);
  for (int q = qs.q; q >= 0;) {
    double d = 0;
    int bits = 0;
    bool chroma = true;
    const double c = TryInter(s, b, lambda, q, predicted, header, P,
                              ZarvoCompGen2QuantiserBound(&qs, b->bestCost), sc, &d, &bits, &chroma);
    if (c < b->bestCost) {
      b->bestCost = c;
      b->bestBits = bits;
      bestDistortion = d;
      bestQ = q;
      bestChroma = chroma;
      ZarvoCompGen2KeepPlanes(s, &sc);
    }
    q = ZarvoCompGen2QuantiserStep(&qs, c, d, bits);
  }
  if (bestQ < 0) return;

  // Header, quantiser delta, Y, chroma flag, Cr and Cb when kept, alpha, HDR.
  ZarvoBitWriter w;
  ZarvoCompGen2StartBlockBits(&w, b, b->bestBits);
  WriteHeader(&w, b, ZG2_MODE_RESIDUAL, sc.vectors);
  ZarvoCompGen2WriteQuantiserDelta(&w, bestQ - predicted);
  bool coded[ZPLANE_COUNT][2] = {};
  for (int p = 0; p < ZPLANE_COUNT; p++) {
    if (!Coded(s, p)) continue;
    if (p == ZPLANE_CR) ZarvoBitWriterPut(&w, bestChroma, 1);
    const int32_t pp = ZarvoCompGen2PredictionPitch(p);
    if (IsChroma(p) && !bestChroma) {
      ZarvoCompGen2StoreRecon(s, b, p, sc.pred.plane[p], pp);
      continue;
    }
    ZarvoCompGen2WritePlane(&w, sc.bestJob[p], sc.best[p]);
    b->pattern[p][1] = sc.best[p]->pattern;
    coded[p][1] = true;
    ZarvoCompGen2StoreRecon(s, b, p, sc.best[p]->recon, pp);
  }
  b->bestBits = int32_t(ZarvoBitWriterBits(&w));
  ZarvoBitWriterFlush(&w);
  b->bestDistortion = float(bestDistortion);
  b->headerBits = header + ZarvoCompGen2QuantiserDeltaBits(bestQ - predicted);
  ZarvoCompGen2CarryPatterns(b, coded);
  b->quant[1] = bestQ;
  b->quant[0] = ZarvoCompGen2PredictQuantiser(b, 0);
  b->mode = ZG2_MODE_RESIDUAL;
  b->modeCode = uint8_t(ZarvoCompGen2WriteModeCode(nullptr, b, ZG2_MODE_RESIDUAL));
  memcpy(b->vectors, sc.vectors, sizeof(b->vectors));
}
