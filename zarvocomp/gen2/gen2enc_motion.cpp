// Generation-2 motion search: half-pel planes of the reference, candidate costs with early exits,
// the whole-pel and half-pel stages, the block search over quarters and whole block, and the
// vector writer. Predictions come from the decoder's own prediction code.
#include "zarvocomp/gen2/gen2enc_motion.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "zarvo/gen2/gen2_block.h"
#include "zarvo/gen2/gen2_recon.h"
#include "zarvocomp/gen2/gen2_write.h"
#include "zarvo/gen2/gen2_mc_simd.h"

namespace {

constexpr double kNone = 1e300;
const int32_t kClassSize[4][2] = {{16, 16}, {32, 32}, {32, 16}, {16, 16}};

// Planes searched like luma: Y, alpha, HDR, with the index of their half-pel set.
const int kLumaLike[3] = {ZPLANE_Y, ZPLANE_ALPHA, ZPLANE_HDR};

inline int64_t ZigZag(int64_t v)
{
  return v >= 0 ? 2 * v : -2 * v - 1;
}

inline int FloorLog2(uint32_t v)
{
  return 31 - __builtin_clz(v);
}

// Inputs of a prediction: slots 0-3 the left block's quarters, 4-7 the upper block's, 8 quarter 3
// of the upper left block, 9-12 the block's own quarters.
struct Inputs {
  int count;
  uint8_t slot[3];
};
enum { kSlots = 13 };

int32_t Evaluate(int position, int quarter, uint32_t ones)
{
  ZarvoGen2VectorNeighbours n{};
  int32_t own[4] = {};
  for (int t = 0; t < kSlots; t++) {
    const int32_t v = (ones >> t) & 1;
    if (t < 4) n.left[t] = v;
    else if (t < 8) n.above[t - 4] = v;
    else if (t == 8) n.aboveLeft3 = v;
    else own[t - 9] = v;
  }
  return quarter < 0 ? ZarvoGen2OneVectorPrediction(position, n)
                     : ZarvoGen2VectorPrediction(false, position, quarter, own, n);
}

// Finds which stored vectors a prediction reads by running the decoder's prediction on marked
// inputs: a prediction that copies one input returns it alone; a median returns 1 exactly when
// two of its three inputs are marked.
Inputs Probe(int position, int quarter)
{
  uint32_t used = 0;
  for (int t = 0; t < kSlots; t++)
    if (Evaluate(position, quarter, 1u << t) == 1) used |= 1u << t;
  if (!used)
    for (int t = 0; t < kSlots; t++)
      for (int u = t + 1; u < kSlots; u++)
        if (Evaluate(position, quarter, (1u << t) | (1u << u)) == 1) used |= (1u << t) | (1u << u);
  Inputs in{};
  for (int t = 0; t < kSlots && in.count < 3; t++)
    if (used & (1u << t)) in.slot[in.count++] = uint8_t(t);
  return in;
}

// [position][quarter + 1], quarter -1 the one-vector prediction.
struct InputTable {
  Inputs in[4][5];
  InputTable()
  {
    for (int p = 0; p < 4; p++)
      for (int q = -1; q < 4; q++) in[p][q + 1] = Probe(p, q);
  }
};

const Inputs &InputsOf(int position, int quarter)
{
  static const InputTable table;
  return table.in[position][quarter + 1];
}

void GatherInputs(const Inputs &in, const ZarvoGen2VectorNeighbours n[2],
                  const int32_t vectors[4][2], int32_t (*out)[2], int *count)
{
  for (int i = 0; i < in.count; i++) {
    const int t = in.slot[i];
    for (int c = 0; c < 2; c++)
      out[i][c] = t < 4 ? n[c].left[t] : t < 8 ? n[c].above[t - 4] : t == 8 ? n[c].aboveLeft3
                                                                           : vectors[t - 9][c];
  }
  *count = in.count;
}

inline __m128i AbsDiff16(__m128i a, __m128i b)
{
  return _mm_or_si128(_mm_subs_epu16(a, b), _mm_subs_epu16(b, a));
}

// The source area's 8x8 sums in the order SadFloor reads the reference's: by rows of 8x8 areas,
// left to right.
void SourceSums(ZarvoCompGen2Search *sr)
{
  const int32_t pitch = int32_t(sr->state->pitch);
  const __m128i z = _mm_setzero_si128();
  int n = 0;
  for (int32_t g = 0; g < sr->height; g += 8)
    for (int32_t c = 0; c < sr->width; c += 16) {
      const uint8_t *at = sr->src[ZPLANE_Y] + g * pitch + c;
      __m128i a = z;
      for (int r = 0; r < 8; r++) a = _mm_add_epi32(a, _mm_sad_epu8(ZarvoLoad16(at + r * pitch), z));
      sr->sourceSums[n++] = uint16_t(_mm_cvtsi128_si32(a));
      sr->sourceSums[n++] = uint16_t(_mm_cvtsi128_si32(_mm_srli_si128(a, 8)));
    }
  for (; n < 16; n++) sr->sourceSums[n] = 0;
}

// The source area's sums as the floor compares them: [0] the first two rows of 8x8 areas (the
// 16x16 class's four in the low half), [1] the next two (32x32 class only).
struct SourceSumRows {
  __m128i rows[2];
  explicit SourceSumRows(const ZarvoCompGen2Search *sr)
      : rows{ZarvoLoad16(sr->sourceSums), ZarvoLoad16(sr->sourceSums + 8)}
  {
  }
};

// A floor of the luma SAD of class Cls's area whose reference sums start at p (8x8 rows `down`
// apart): over its 8x8 areas, the sum of |source sum - reference sum|, since |sum(a - b)| <=
// sum |a - b| on each.
template <int Cls>
inline uint32_t SadFloorAt(const uint16_t *p, ptrdiff_t down, const SourceSumRows &source)
{
  const __m128i ones = _mm_set1_epi16(1);
  __m128i sum;
  if (Cls == ZG2S_QUARTER) {
    // The upper half of both sides is zero.
    const __m128i ref = _mm_unpacklo_epi32(ZarvoLoad4(p), ZarvoLoad4(p + down));
    sum = _mm_madd_epi16(AbsDiff16(ref, source.rows[0]), ones);
    sum = _mm_add_epi32(sum, _mm_srli_epi64(sum, 32));
    return uint32_t(_mm_cvtsi128_si32(sum));
  }
  const __m128i ref = _mm_unpacklo_epi64(ZarvoLoad8(p), ZarvoLoad8(p + down));
  sum = _mm_madd_epi16(AbsDiff16(ref, source.rows[0]), ones);
  if (Cls == ZG2S_BLOCK) {
    const __m128i low = _mm_unpacklo_epi64(ZarvoLoad8(p + 2 * down), ZarvoLoad8(p + 3 * down));
    sum = _mm_add_epi32(sum, _mm_madd_epi16(AbsDiff16(low, source.rows[1]), ones));
  }
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0x4E));
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0xB1));
  return uint32_t(_mm_cvtsi128_si32(sum));
}

// The reference sums of whole-pel vector (x, y) (even components).
inline const uint16_t *SumsAt(const ZarvoCompGen2Search *sr, int32_t x, int32_t y)
{
  const int32_t px = (sr->px + x) >> 1;
  return sr->sums[px & 7] + (y >> 1) * ptrdiff_t(sr->sumsRow) + (px >> 3);
}

// The floor of the search's class at whole-pel vector (x, y).
inline uint32_t SadFloor(const ZarvoCompGen2Search *sr, int32_t x, int32_t y)
{
  const uint16_t *p = SumsAt(sr, x, y);
  const ptrdiff_t down = 8 * ptrdiff_t(sr->sumsRow);
  const SourceSumRows source(sr);
  return sr->cls == ZG2S_QUARTER ? SadFloorAt<ZG2S_QUARTER>(p, down, source)
         : sr->cls == ZG2S_BLOCK ? SadFloorAt<ZG2S_BLOCK>(p, down, source)
                                 : SadFloorAt<ZG2S_BLOCK_TOP>(p, down, source);
}

void NewStage(ZarvoCompGen2Search *sr)
{
  if (++sr->stamp == 0) {
    for (ZarvoCompGen2Search::Seen &e : sr->seen) e.stamp = 0;
    sr->stamp = 1;
  }
  sr->seenCount = 0;
}

// Whether the stage has measured (x, y) already; otherwise notes it (while the table has room).
bool Measured(ZarvoCompGen2Search *sr, int32_t x, int32_t y)
{
  constexpr uint32_t kSize = sizeof(sr->seen) / sizeof(sr->seen[0]);
  if (!sr->stamp) return false;  // no stage begun: a record filled by hand
  uint32_t i = (uint32_t(x) * 0x9E3779B1u ^ uint32_t(y) * 0x85EBCA77u) >> 24;
  for (;; i = (i + 1) & (kSize - 1)) {
    ZarvoCompGen2Search::Seen &e = sr->seen[i];
    if (e.stamp != sr->stamp) {
      if (sr->seenCount >= kSize / 2) return false;
      e = {x, y, sr->stamp};
      sr->seenCount++;
      return false;
    }
    if (e.x == x && e.y == y) return true;
  }
}

void Setup(ZarvoCompGen2Search *sr, int cls, int32_t x, int32_t y, const int32_t pred[2])
{
  const ZarvoCompGen2State *s = sr->state;
  sr->cls = cls;
  sr->width = kClassSize[cls][0];
  sr->height = kClassSize[cls][1];
  sr->px = 2 * x;
  sr->py = 2 * y;
  const int32_t plane[2] = {2 * int32_t(s->pitch), 2 * int32_t(s->height16)};
  const int32_t at[2] = {sr->px, sr->py}, size[2] = {2 * sr->width, 2 * sr->height};
  for (int c = 0; c < 2; c++) {
    sr->lo[0][c] = -at[c];
    sr->hi[0][c] = plane[c] - size[c] - at[c];
    sr->lo[1][c] = 4 - at[c];
    sr->hi[1][c] = plane[c] - size[c] - 6 - at[c];
    sr->pred[c] = pred[c];
    sr->best[c] = 0;
  }
  sr->bestCost = kNone;
  sr->bestBits = 0;
  sr->found = false;
  sr->transformed = nullptr;
  NewStage(sr);
  const size_t luma = size_t(y) * s->pitch + size_t(x);
  const size_t chroma = size_t(y / 2) * s->chromaPitch + size_t(x / 2);
  sr->src[ZPLANE_Y] = s->source[ZPLANE_Y] + luma;
  sr->src[ZPLANE_CR] = s->source[ZPLANE_CR] + chroma;
  sr->src[ZPLANE_CB] = s->source[ZPLANE_CB] + chroma;
  sr->src[ZPLANE_ALPHA] = s->alphaCoded ? s->source[ZPLANE_ALPHA] + luma : nullptr;
  sr->src[ZPLANE_HDR] = s->hdrCoded ? s->source[ZPLANE_HDR] + luma : nullptr;
}

// Walk over a ring of `count` directions: all of them first, then while a step improved the
// direction of the last improvement and its two neighbours on the ring, up to `limit` steps.
void Walk(ZarvoCompGen2Search *sr, const int32_t (*ring)[2], int count, int32_t scale, int limit)
{
  int32_t centre[2] = {sr->best[0], sr->best[1]};
  int d = ZarvoCompGen2TryPattern(sr, centre, scale, ring, count);
  for (int steps = 1; d >= 0 && steps < limit; steps++) {
    centre[0] = sr->best[0];
    centre[1] = sr->best[1];
    const int32_t three[3][2] = {{ring[(d + count - 1) % count][0], ring[(d + count - 1) % count][1]},
                                 {ring[d][0], ring[d][1]},
                                 {ring[(d + 1) % count][0], ring[(d + 1) % count][1]}};
    const int r = ZarvoCompGen2TryPattern(sr, centre, scale, three, 3);
    if (r < 0) break;
    d = (d + count - 1 + r) % count;
  }
}

const int32_t kDiamond[4][2] = {{1, 0}, {0, -1}, {-1, 0}, {0, 1}};
const int32_t kHexagon[6][2] = {{2, 0}, {1, -2}, {-1, -2}, {-2, 0}, {-1, 2}, {1, 2}};
const int32_t kCross[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
const int32_t kRing[16][2] = {{4, 0},  {4, 1},   {4, 2},   {2, 3},   {0, 4},  {-2, 3},
                              {-4, 2}, {-4, 1},  {-4, 0},  {-4, -1}, {-4, -2}, {-2, -3},
                              {0, -4}, {2, -3},  {4, -2},  {4, -1}};

// The 5x5 square around the centre.
const int32_t kSquare[24][2] = {{-2, -2}, {-1, -2}, {0, -2}, {1, -2}, {2, -2}, {-2, -1}, {-1, -1}, {0, -1},
                                {1, -1},  {2, -1},  {-2, 0}, {-1, 0}, {1, 0},  {2, 0},   {-2, 1},  {-1, 1},
                                {0, 1},   {1, 1},   {2, 1},  {-2, 2}, {-1, 2}, {0, 2},   {1, 2},   {2, 2}};

void WideSearch(ZarvoCompGen2Search *sr);

}  // namespace

void ZarvoCompGen2AreaSums(uint16_t *sums, size_t planeSize, const uint8_t *plane, int32_t pitch,
                           int32_t y0, int32_t y1)
{
  const size_t row = size_t(pitch) / 8;
  const __m128i z = _mm_setzero_si128();
  if (y1 <= y0) return;
  for (int32_t x0 = 0; x0 < pitch; x0 += 16) {
    // A byte-sum of the 16 bytes at x0 + k gives a row's sums at x0 + k and x0 + k + 8 (plane k,
    // two neighbours). The last 16 columns read 8 bytes earlier past k = 0, so as not to pass
    // the row's end: the sums at x0 + k - 8 (the same again) and x0 + k.
    const int32_t back = x0 + 16 == pitch ? 8 : 0;
    const uint8_t *top = plane + size_t(y0) * pitch + x0;
    __m128i acc[8];
#pragma GCC unroll 8
    for (int k = 0; k < 8; k++) {
      const uint8_t *at = top + k - (k ? back : 0);
      __m128i a = z;
#pragma GCC unroll 8
      for (int r = 0; r < 8; r++) a = _mm_add_epi32(a, _mm_sad_epu8(ZarvoLoad16(at + r * pitch), z));
      acc[k] = a;
    }
    for (int32_t y = y0;; y++) {
      uint16_t *out = sums + size_t(y) * row + size_t(x0 / 8);
#pragma GCC unroll 8
      for (int k = 0; k < 8; k++) {
        // The two sums (below 2^15) as neighbouring 16-bit values.
        const __m128i once = _mm_packs_epi32(acc[k], acc[k]);
        const int32_t pair = _mm_cvtsi128_si32(_mm_packs_epi32(once, once));
        memcpy(out + k * planeSize - (k ? back / 8 : 0), &pair, sizeof(pair));
      }
      if (y + 1 == y1) break;
      // Down a row: the top row leaves, the row eight below enters.
      const uint8_t *leave = top + size_t(y - y0) * pitch, *enter = leave + 8 * size_t(pitch);
#pragma GCC unroll 8
      for (int k = 0; k < 8; k++) {
        const int32_t at = k - (k ? back : 0);
        acc[k] = _mm_add_epi32(_mm_sub_epi32(acc[k], _mm_sad_epu8(ZarvoLoad16(leave + at), z)),
                               _mm_sad_epu8(ZarvoLoad16(enter + at), z));
      }
    }
  }
}

void ZarvoCompGen2HalfPelJob(void *work, uint32_t)
{
  auto *job = static_cast<ZarvoCompGen2HalfPelWork *>(work);
  const ZarvoCompGen2State *s = job->state;
  const int32_t pitch = int32_t(s->pitch), height = int32_t(s->lumaHeight);
  const bool coded[3] = {true, s->alphaCoded != 0, s->hdrCoded != 0};
  for (;;) {
    const int32_t r = PlatAtomicAdd32(&job->row, 16);
    if (r >= height) break;
    // Tiles near the edges move inwards so that the six taps stay inside the plane.
    const int32_t rv = std::max(2, std::min(r, height - 19));
    if (s->areaSums && s->reference[ZPLANE_Y])
      ZarvoCompGen2AreaSums(s->areaSums, size_t(pitch / 8) * size_t(height), s->reference[ZPLANE_Y], pitch, r,
                            std::min(r + 16, height - 7));
    for (int32_t c = 0; c < pitch; c += 16) {
      const int32_t ch = std::max(2, std::min(c, pitch - 19));
      for (int k = 0; k < 3; k++) {
        uint8_t *const *hp = s->halfPel[k];
        const uint8_t *ref = s->reference[kLumaLike[k]];
        if (!coded[k] || !hp[0] || !ref) continue;
        ZarvoGen2MotionHpel(hp[0] + r * pitch + ch, ref, 2 * ch + 1, 2 * r, pitch, pitch);
        ZarvoGen2MotionHpel(hp[1] + rv * pitch + c, ref, 2 * c, 2 * rv + 1, pitch, pitch);
        ZarvoGen2MotionHpel(hp[2] + rv * pitch + ch, ref, 2 * ch + 1, 2 * rv + 1, pitch, pitch);
      }
    }
  }
}

void ZarvoCompGen2BuildHalfPel(ZarvoCompGen2State *s, ZarvoCompGen2Runner runner)
{
  ZarvoCompGen2HalfPelWork work{s, 0};
  if (runner) runner(ZarvoCompGen2HalfPelJob, &work);
  else ZarvoCompGen2HalfPelJob(&work, 0);
}

namespace {

// A candidate past the cheap tests: the table of measured vectors, then the kernels (out of line,
// so that the candidates settled before them do not pay for the registers the kernels' calls need).
__attribute__((noinline)) int MeasureVector(ZarvoCompGen2Search *sr, int32_t x, int32_t y, int bits, double cost)
{
  if (Measured(sr, x, y)) return 0;
  const int32_t ax = sr->px + x, ay = sr->py + y;
  const ZarvoCompGen2State *s = sr->state;
  const ZarvoCompGen2CostDsp *dsp = &s->kernels.dsp;
  const int32_t pitch = int32_t(s->pitch);
  // The bound's test is the sum below: a kernel that stops early leaves a cost past the best.
  const ZarvoCompGen2Bound bound{cost, sr->weight, sr->bestCost};
  // Luma against the prepared source (packed rows, transform) where the kernels have one.
  cost += (sr->transformed ? sr->transformed(&sr->transform, s->halfPel[0], s->reference[ZPLANE_Y], ax, ay, pitch, &bound)
                           : sr->luma(dsp, sr->src[ZPLANE_Y], s->halfPel[0], s->reference[ZPLANE_Y], ax, ay, pitch, &bound)) *
          sr->weight;
  if (cost >= sr->bestCost) return 0;
  // Alpha and HDR, when coded, count like luma at weight 1.
  if (sr->src[ZPLANE_ALPHA] || sr->src[ZPLANE_HDR])
    for (int k = 1; k < 3; k++) {
      const int p = kLumaLike[k];
      if (!sr->src[p]) continue;
      const ZarvoCompGen2Bound extra{cost, 1.0, sr->bestCost};
      cost += sr->luma(dsp, sr->src[p], s->halfPel[k], s->reference[p], ax, ay, pitch, &extra);
      if (cost >= sr->bestCost) return 0;
    }
  if (sr->chromaPair) {
    // The same sums as the planes' kernels, added and tested in the same order.
    uint32_t sums[2];
    sr->chromaPair(&sr->chromaPlanes, ax, ay, sums);
    for (uint32_t sum : sums) {
      cost += 2.0 * float(sum) * sr->weight;
      if (cost >= sr->bestCost) return 0;
    }
  } else {
    for (int p : {ZPLANE_CR, ZPLANE_CB}) {
      // c x (2 weight) rounds as (2 c) x weight: doubling is exact.
      const ZarvoCompGen2Bound bound{cost, 2.0 * sr->weight, sr->bestCost};
      cost += 2.0 * sr->chroma(dsp, sr->src[p], s->reference[p], ax, ay, int32_t(s->chromaPitch), &bound) *
              sr->weight;
      if (cost >= sr->bestCost) return 0;
    }
  }
  sr->bestCost = cost;
  sr->bestBits = bits;
  sr->best[0] = x;
  sr->best[1] = y;
  sr->found = true;
  return 1;
}

// Whether (x, y) lies in the admissible range of its parities.
inline bool Admissible(const ZarvoCompGen2Search *sr, int32_t x, int32_t y)
{
  const int ox = x & 1, oy = y & 1;
  return x >= sr->lo[ox][0] && x <= sr->hi[ox][0] && y >= sr->lo[oy][1] && y <= sr->hi[oy][1];
}

// The vector bits of (x, y) against the prediction; false beyond the vector code.
inline bool VectorBits(const ZarvoCompGen2Search *sr, int32_t x, int32_t y, int *bits)
{
  const int64_t zx = ZigZag(int64_t(x) - sr->pred[0]), zy = ZigZag(int64_t(y) - sr->pred[1]);
  if (zx >= 65535 || zy >= 65535) return false;
  *bits = 2 * (FloorLog2(uint32_t(zx + 1)) + FloorLog2(uint32_t(zy + 1))) + 2;
  return true;
}

// Candidate (x, y): the admissible range, the vector bits against the best, the whole-pel floor.
inline int TryVector(ZarvoCompGen2Search *sr, int32_t x, int32_t y)
{
  int bits;
  if (!Admissible(sr, x, y) || !VectorBits(sr, x, y, &bits)) return 0;
  const double cost = bits * sr->w;
  if (cost >= sr->bestCost) return 0;
  // Whole-pel stage: the floor from the 8x8 sums settles most candidates far from the best, for
  // less than a look-up in the table of measured vectors.
  if (sr->sums[0] && cost + double(SadFloor(sr, x, y)) * sr->weight >= sr->bestCost) return 0;
  return MeasureVector(sr, x, y, bits, cost);
}

// The floors of four whole-pel candidates of class Cls whose reference sums start at p[0..3] (8x8
// rows `down` apart), as SadFloorAt finds them, one to a 32-bit lane.
template <int Cls>
inline __m128i SadFloor4(const uint16_t *const p[4], ptrdiff_t down, const SourceSumRows &source)
{
  const __m128i ones = _mm_set1_epi16(1);
  if (Cls == ZG2S_QUARTER) {
    // Two candidates to a register: each one's four sums in a half, against the source's in both.
    const __m128i src = _mm_unpacklo_epi64(source.rows[0], source.rows[0]);
    __m128i m[2];
#pragma GCC unroll 2
    for (int h = 0; h < 2; h++) {
      const __m128i a = _mm_unpacklo_epi32(ZarvoLoad4(p[2 * h]), ZarvoLoad4(p[2 * h] + down));
      const __m128i b = _mm_unpacklo_epi32(ZarvoLoad4(p[2 * h + 1]), ZarvoLoad4(p[2 * h + 1] + down));
      m[h] = _mm_madd_epi16(AbsDiff16(_mm_unpacklo_epi64(a, b), src), ones);
    }
    const __m128 m0 = _mm_castsi128_ps(m[0]), m1 = _mm_castsi128_ps(m[1]);
    return _mm_add_epi32(_mm_castps_si128(_mm_shuffle_ps(m0, m1, _MM_SHUFFLE(2, 0, 2, 0))),
                         _mm_castps_si128(_mm_shuffle_ps(m0, m1, _MM_SHUFFLE(3, 1, 3, 1))));
  }
  __m128i m[4];
#pragma GCC unroll 4
  for (int j = 0; j < 4; j++) {
    const __m128i ref = _mm_unpacklo_epi64(ZarvoLoad8(p[j]), ZarvoLoad8(p[j] + down));
    m[j] = _mm_madd_epi16(AbsDiff16(ref, source.rows[0]), ones);
    if (Cls == ZG2S_BLOCK) {
      const __m128i low = _mm_unpacklo_epi64(ZarvoLoad8(p[j] + 2 * down), ZarvoLoad8(p[j] + 3 * down));
      m[j] = _mm_add_epi32(m[j], _mm_madd_epi16(AbsDiff16(low, source.rows[1]), ones));
    }
  }
  // Each register's four lanes summed into lane j.
  const __m128i t0 = _mm_add_epi32(_mm_unpacklo_epi32(m[0], m[1]), _mm_unpackhi_epi32(m[0], m[1]));
  const __m128i t1 = _mm_add_epi32(_mm_unpacklo_epi32(m[2], m[3]), _mm_unpackhi_epi32(m[2], m[3]));
  return _mm_add_epi32(_mm_unpacklo_epi64(t0, t1), _mm_unpackhi_epi64(t0, t1));
}

// Offsets of a batch of candidates from its centre by component (up to kBatch), padded with
// zeros to whole groups of four.
constexpr int kBatch = 256;
struct Offsets {
  alignas(16) int32_t x[kBatch + 4];
  alignas(16) int32_t y[kBatch + 4];
  int n = 0;
  void Add(int32_t dx, int32_t dy)
  {
    x[n] = dx;
    y[n] = dy;
    n++;
  }
  void Pad()
  {
    for (int i = n; i & 3; i++) x[i] = y[i] = 0;
  }
};

// The whole-pel stage's lower bounds of a batch of class Cls, four candidates at a time: each
// one's vector bits (as VectorBits finds them) and bits x w + floor x weight, the sum TryVector
// tests against the best, or HUGE_VAL where the candidate is not admissible (its sums are read at
// an admissible vector instead). They do not depend on the best, so a batch is weighed before any
// of it is measured. The range holds some vector, the prediction is below 2^28 in size (no
// component difference of an admissible vector overflows), and sums rows and admissible vertical
// components / 2 are below 2^15 in size.
template <int Cls>
void WholePelBounds(const ZarvoCompGen2Search *sr, int32_t centreX, int32_t centreY, const Offsets &batch,
                    double *bound, int32_t *bits)
{
  const __m128i cX = _mm_set1_epi32(centreX), cY = _mm_set1_epi32(centreY);
  const SourceSumRows source(sr);
  const ptrdiff_t down = 8 * ptrdiff_t(sr->sumsRow);
  const __m128i areaX = _mm_set1_epi32(sr->px >> 1), seven = _mm_set1_epi32(7);
  const __m128i rowWord = _mm_set1_epi32(sr->sumsRow);
  const __m128d w = _mm_set1_pd(sr->w), weight = _mm_set1_pd(sr->weight), none = _mm_set1_pd(HUGE_VAL);
  const __m128i loX = _mm_set1_epi32(sr->lo[0][0]), hiX = _mm_set1_epi32(sr->hi[0][0]);
  const __m128i loY = _mm_set1_epi32(sr->lo[0][1]), hiY = _mm_set1_epi32(sr->hi[0][1]);
  const __m128i predX = _mm_set1_epi32(sr->pred[0]), predY = _mm_set1_epi32(sr->pred[1]);
  const __m128i one = _mm_set1_epi32(1), longest = _mm_set1_epi32(65534);
  const __m128i exponents = _mm_set1_epi32(2 * 127 - 1);  // of the two FloorLog2, less the + 2
  for (int i = 0; i < batch.n; i += 4) {
    const __m128i x = _mm_add_epi32(cX, _mm_load_si128(reinterpret_cast<const __m128i *>(batch.x + i)));
    const __m128i y = _mm_add_epi32(cY, _mm_load_si128(reinterpret_cast<const __m128i *>(batch.y + i)));
    // Out of range: below lo or above hi in either component.
    __m128i bad = _mm_or_si128(_mm_or_si128(_mm_cmplt_epi32(x, loX), _mm_cmpgt_epi32(x, hiX)),
                               _mm_or_si128(_mm_cmplt_epi32(y, loY), _mm_cmpgt_epi32(y, hiY)));
    // The zigzag codes, their length (the exponent of the float of code + 1, exact below 2^24)
    // and the vectors beyond the code.
    const __m128i dx = _mm_sub_epi32(x, predX), dy = _mm_sub_epi32(y, predY);
    const __m128i zx = _mm_xor_si128(_mm_add_epi32(dx, dx), _mm_srai_epi32(dx, 31));
    const __m128i zy = _mm_xor_si128(_mm_add_epi32(dy, dy), _mm_srai_epi32(dy, 31));
    bad = _mm_or_si128(bad, _mm_or_si128(_mm_cmpgt_epi32(zx, longest), _mm_cmpgt_epi32(zy, longest)));
    const __m128i ex = _mm_srli_epi32(_mm_castps_si128(_mm_cvtepi32_ps(_mm_add_epi32(zx, one))), 23);
    const __m128i ey = _mm_srli_epi32(_mm_castps_si128(_mm_cvtepi32_ps(_mm_add_epi32(zy, one))), 23);
    const __m128i b = _mm_slli_epi32(_mm_sub_epi32(_mm_add_epi32(ex, ey), exponents), 1);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(bits + i), b);
    // The sums at the candidates, or at the range's first vector where one is not admissible:
    // the plane of x & 7 and the place in it, (y / 2) x row by a 16-bit multiply-add (both
    // factors below 2^15, the upper half of y's lane times 0).
    const __m128i cx = _mm_or_si128(_mm_andnot_si128(bad, x), _mm_and_si128(bad, loX));
    const __m128i cy = _mm_or_si128(_mm_andnot_si128(bad, y), _mm_and_si128(bad, loY));
    const __m128i px = _mm_add_epi32(areaX, _mm_srai_epi32(cx, 1));
    alignas(16) int32_t plane[4], at[4];
    _mm_store_si128(reinterpret_cast<__m128i *>(plane), _mm_and_si128(px, seven));
    _mm_store_si128(reinterpret_cast<__m128i *>(at),
                    _mm_add_epi32(_mm_madd_epi16(_mm_srai_epi32(cy, 1), rowWord), _mm_srai_epi32(px, 3)));
    const uint16_t *p[4];
#pragma GCC unroll 4
    for (int j = 0; j < 4; j++) p[j] = sr->sums[plane[j]] + at[j];
    const __m128i floor = SadFloor4<Cls>(p, down, source);
    const __m128d low = _mm_add_pd(_mm_mul_pd(_mm_cvtepi32_pd(b), w), _mm_mul_pd(_mm_cvtepi32_pd(floor), weight));
    const __m128d high = _mm_add_pd(_mm_mul_pd(_mm_cvtepi32_pd(_mm_srli_si128(b, 8)), w),
                                    _mm_mul_pd(_mm_cvtepi32_pd(_mm_srli_si128(floor, 8)), weight));
    const __m128d badLow = _mm_castsi128_pd(_mm_unpacklo_epi32(bad, bad));
    const __m128d badHigh = _mm_castsi128_pd(_mm_unpackhi_epi32(bad, bad));
    _mm_storeu_pd(bound + i, _mm_or_pd(_mm_andnot_pd(badLow, low), _mm_and_pd(badLow, none)));
    _mm_storeu_pd(bound + i + 2, _mm_or_pd(_mm_andnot_pd(badHigh, high), _mm_and_pd(badHigh, none)));
  }
}

// A batch's candidates (centre + offsets, padded) in order as TryVector tries them; the index of
// the last that became the best, or -1. With the floor, the batch's bounds first (the cheap tests
// of TryVector, four candidates at a time), then the measurements of those below the best as it
// falls.
int TryBatch(ZarvoCompGen2Search *sr, int32_t cx, int32_t cy, const Offsets &batch)
{
  int last = -1;
  const int n = batch.n;
  const int32_t limit = 1 << 28;
  const bool some = sr->lo[0][0] <= sr->hi[0][0] && sr->lo[0][1] <= sr->hi[0][1];
  const bool rows = sr->sumsRow < 32768 && sr->lo[0][1] >= -65536 && sr->hi[0][1] < 65536;
  if (!sr->sums[0] || !some || !rows || sr->pred[0] <= -limit || sr->pred[0] >= limit || sr->pred[1] <= -limit ||
      sr->pred[1] >= limit) {
    for (int i = 0; i < n; i++)
      if (TryVector(sr, cx + batch.x[i], cy + batch.y[i])) last = i;
    return last;
  }
  double bound[kBatch + 4];
  alignas(16) int32_t bits[kBatch + 4];
  if (sr->cls == ZG2S_QUARTER) WholePelBounds<ZG2S_QUARTER>(sr, cx, cy, batch, bound, bits);
  else if (sr->cls == ZG2S_BLOCK) WholePelBounds<ZG2S_BLOCK>(sr, cx, cy, batch, bound, bits);
  else WholePelBounds<ZG2S_BLOCK_TOP>(sr, cx, cy, batch, bound, bits);
  for (int i = 0; i < n; i++)
    if (bound[i] < sr->bestCost && MeasureVector(sr, cx + batch.x[i], cy + batch.y[i], bits[i], bits[i] * sr->w))
      last = i;
  return last;
}

// The offsets scale x pattern for each scale in turn.
struct ScaledPattern : Offsets {
  ScaledPattern(const int32_t (*pattern)[2], int count, int32_t first, int32_t last, int32_t step)
  {
    for (int32_t k = first; k <= last; k += step)
      for (int i = 0; i < count && n < kBatch; i++) Add(k * pattern[i][0], k * pattern[i][1]);
    Pad();
  }
};

// The wide patterns of a poor start, each around the best as it begins: diamonds of growing
// radius, the 5x5 square, the ring at growing scales, then the hexagon walk.
void WideSearch(ZarvoCompGen2Search *sr)
{
  static const ScaledPattern crosses(kCross, 4, 2, 126, 4), square(kSquare, 24, 2, 2, 1), rings(kRing, 16, 2, 32, 2);
  for (const ScaledPattern *p : {&crosses, &square, &rings}) TryBatch(sr, sr->best[0], sr->best[1], *p);
  Walk(sr, kHexagon, 6, 2, 8);
}

}  // namespace

int ZarvoCompGen2TryVector(ZarvoCompGen2Search *sr, int32_t x, int32_t y)
{
  return TryVector(sr, x, y);
}

int ZarvoCompGen2TryPattern(ZarvoCompGen2Search *sr, const int32_t centre[2], int32_t scale,
                            const int32_t (*pattern)[2], int count)
{
  int last = -1;
  if (count > kBatch) {
    for (int i = 0; i < count; i++)
      if (TryVector(sr, centre[0] + scale * pattern[i][0], centre[1] + scale * pattern[i][1])) last = i;
    return last;
  }
  Offsets batch;
  for (int i = 0; i < count; i++) batch.Add(scale * pattern[i][0], scale * pattern[i][1]);
  batch.Pad();
  return TryBatch(sr, centre[0], centre[1], batch);
}

int ZarvoCompGen2SearchVector(ZarvoCompGen2Search *sr, int cls, int32_t vector[2], int32_t x,
                              int32_t y, const int32_t pred[2], const int32_t (*candidates)[2],
                              int candidateCount, const int32_t (*neighbours)[2],
                              int neighbourCount, double *accumulated)
{
  Setup(sr, cls, x, y, pred);
  const ZarvoCompGen2Kernels &k = sr->state->kernels;
  sr->luma = k.wholePel[cls];
  sr->transformed = k.wholePelPacked[cls];
  if (sr->transformed)
    ZarvoCompGen2PackSourceRows(&sr->transform, sr->src[ZPLANE_Y], int32_t(sr->state->pitch), sr->width, sr->height);
  sr->chroma = k.chroma[cls];
  sr->chromaPair = cls == ZG2S_QUARTER ? k.chromaPair : nullptr;
  ZarvoCompGen2ChromaPlanes &c = sr->chromaPlanes;
  c.src[0] = sr->src[ZPLANE_CR];
  c.src[1] = sr->src[ZPLANE_CB];
  c.ref[0] = sr->state->reference[ZPLANE_CR];
  c.ref[1] = sr->state->reference[ZPLANE_CB];
  c.pitch = int32_t(sr->state->chromaPitch);
  if (sr->chromaPair) ZarvoCompGen2PairSourceRows(&c);
  const uint16_t *sums = cls != ZG2S_BELOW ? sr->state->areaSums : nullptr;
  sr->sumsRow = int32_t(sr->state->pitch / 8);
  for (int k = 0; k < 8; k++)
    sr->sums[k] = sums ? sums + size_t(k) * sr->sumsRow * sr->state->lumaHeight + size_t(y) * sr->sumsRow : nullptr;
  if (sums) SourceSums(sr);

  // Whole pixels. The rounded prediction is charged as if it were exact.
  if (sr->lo[0][0] <= sr->hi[0][0] && sr->lo[0][1] <= sr->hi[0][1]) {
    const int32_t ex = std::max(sr->lo[0][0], std::min(pred[0] & ~1, sr->hi[0][0]));
    const int32_t ey = std::max(sr->lo[0][1], std::min(pred[1] & ~1, sr->hi[0][1]));
    if (ZarvoCompGen2TryVector(sr, ex, ey)) sr->bestCost -= (sr->bestBits - 2) * sr->w;
  }
  ZarvoCompGen2TryVector(sr, 0, 0);
  for (int i = 0; i < candidateCount; i++)
    ZarvoCompGen2TryVector(sr, candidates[i][0] & ~1, candidates[i][1] & ~1);
  int limit = 3;
  if (sr->bestCost > 3.0 * sr->width * sr->height) {
    WideSearch(sr);
    limit = 8;
  }
  Walk(sr, kDiamond, 4, 2, limit);

  // Half pixels by Hadamard cost.
  const bool whole = sr->found;
  const int32_t winner[2] = {sr->best[0], sr->best[1]};
  sr->bestCost = kNone;
  sr->found = false;
  sr->luma = k.halfPel[cls];
  sr->transformed = k.sourceTransform ? k.halfPelTransformed[cls] : nullptr;
  if (sr->transformed)
    k.sourceTransform(&sr->transform, sr->src[ZPLANE_Y], int32_t(sr->state->pitch),
                      cls == ZG2S_BLOCK ? 4 : cls == ZG2S_BLOCK_TOP ? 2 : 1);
  sr->sums[0] = nullptr;
  NewStage(sr);
  if (whole) ZarvoCompGen2TryVector(sr, winner[0], winner[1]);
  ZarvoCompGen2TryVector(sr, pred[0], pred[1]);
  for (int i = 0; i < candidateCount; i++)
    ZarvoCompGen2TryVector(sr, candidates[i][0], candidates[i][1]);
  for (int i = 0; i < neighbourCount; i++)
    ZarvoCompGen2TryVector(sr, neighbours[i][0], neighbours[i][1]);
  Walk(sr, kDiamond, 4, 1, 8);
  if (!sr->found) return -1;
  *accumulated += sr->bestCost;
  vector[0] = sr->best[0];
  vector[1] = sr->best[1];
  return sr->bestBits;
}

int ZarvoCompGen2BlockPosition(const ZarvoCompGen2Block *b)
{
  return (b->noAbove ? ZG2_POS_NO_ABOVE : 0) | (b->column == 0 ? ZG2_POS_FIRST_COLUMN : 0);
}

void ZarvoCompGen2Neighbours(const ZarvoCompGen2Block *b, ZarvoGen2VectorNeighbours n[2])
{
  // Neighbours the position rules out are never read by the prediction; they read 0.
  const ZarvoCompGen2Block *left = b->column > 0 ? b - 1 : nullptr;
  const ZarvoCompGen2Block *above = b->above;
  const ZarvoCompGen2Block *aboveLeft = above && b->column > 0 ? above - 1 : nullptr;
  for (int c = 0; c < 2; c++) {
    for (int j = 0; j < 4; j++) {
      n[c].left[j] = left ? left->vectors[j][c] : 0;
      n[c].above[j] = above ? above->vectors[j][c] : 0;
    }
    n[c].aboveLeft3 = aboveLeft ? aboveLeft->vectors[3][c] : 0;
  }
}

void ZarvoCompGen2PredictVector(int quarter, const ZarvoGen2VectorNeighbours n[2],
                                const int32_t vectors[4][2], const ZarvoCompGen2Block *b,
                                int32_t out[2], int32_t (*inputs)[2], int *inputCount)
{
  const int position = ZarvoCompGen2BlockPosition(b);
  for (int c = 0; c < 2; c++) {
    const int32_t own[4] = {vectors[0][c], vectors[1][c], vectors[2][c], vectors[3][c]};
    out[c] = ZarvoGen2VectorPrediction(false, position, quarter, own, n[c]);
  }
  if (inputs) GatherInputs(InputsOf(position, quarter), n, vectors, inputs, inputCount);
}

void ZarvoCompGen2PredictVectors(const ZarvoGen2VectorNeighbours n[2], const ZarvoCompGen2Block *b,
                                 int32_t out[2], int32_t (*inputs)[2], int *inputCount)
{
  const int position = ZarvoCompGen2BlockPosition(b);
  for (int c = 0; c < 2; c++) out[c] = ZarvoGen2OneVectorPrediction(position, n[c]);
  static const int32_t kNoVectors[4][2] = {};
  if (inputs) GatherInputs(InputsOf(position, -1), n, kNoVectors, inputs, inputCount);
}

void ZarvoCompGen2StorePredictions(ZarvoCompGen2Block *b)
{
  ZarvoGen2VectorNeighbours n[2];
  ZarvoCompGen2Neighbours(b, n);
  const int position = ZarvoCompGen2BlockPosition(b);
  for (int c = 0; c < 2; c++) {
    int32_t s[4];
    ZarvoGen2IntraVectors(false, position, n[c], s);
    for (int j = 0; j < 4; j++) b->vectors[j][c] = s[j];
  }
}

int ZarvoCompGen2MotionSearch(int32_t vectors[4][2], const ZarvoCompGen2Block *b,
                              const ZarvoCompGen2State *s, double lambda)
{
  ZarvoCompGen2Search sr{};
  sr.state = s;
  sr.w = 1.0 / lambda;
  ZarvoGen2VectorNeighbours n[2];
  ZarvoCompGen2Neighbours(b, n);
  const uint8_t *order = ZarvoGen2VectorOrder(false, ZarvoCompGen2BlockPosition(b));

  int32_t quarters[4][2] = {};
  int32_t inputs[3][2];
  int inputCount = 0;
  double quarterCost = sr.w;  // the one-or-four flag
  for (int i = 0; i < 4; i++) {
    const int j = order[i];
    int32_t pred[2];
    ZarvoCompGen2PredictVector(j, n, quarters, b, pred, inputs, &inputCount);
    sr.weight = (b->subFlags >> j) & 1 ? kZarvoCompGen2Transparent : 1.0;
    const int32_t qx = int32_t(b->x) + 16 * (j & 1), qy = int32_t(b->y) + 16 * (j >> 1);
    const int cls = uint32_t(qy) >= s->height16 ? ZG2S_BELOW : ZG2S_QUARTER;
    if (ZarvoCompGen2SearchVector(&sr, cls, quarters[j], qx, qy, pred, nullptr, 0, inputs,
                                  inputCount, &quarterCost) < 0)
      return 0;
  }

  double blockCost = sr.w;
  int32_t pred[2], one[2];
  ZarvoCompGen2PredictVectors(n, b, pred, inputs, &inputCount);
  sr.weight = (b->subFlags & 15) == 15 ? kZarvoCompGen2Transparent : 1.0;
  const int cls = b->y + 16 >= s->height16 ? ZG2S_BLOCK_TOP : ZG2S_BLOCK;
  const bool single = ZarvoCompGen2SearchVector(&sr, cls, one, int32_t(b->x), int32_t(b->y), pred,
                                                quarters, 4, inputs, inputCount, &blockCost) >= 0 &&
                      blockCost < quarterCost;
  for (int j = 0; j < 4; j++)
    for (int c = 0; c < 2; c++) vectors[j][c] = single ? one[c] : quarters[j][c];
  return 1;
}

bool ZarvoCompGen2WriteVectors(ZarvoBitWriter *w, const int32_t vectors[4][2],
                               const ZarvoCompGen2Block *b, int32_t diff[2][4])
{
  ZarvoGen2VectorNeighbours n[2];
  ZarvoCompGen2Neighbours(b, n);
  const int position = ZarvoCompGen2BlockPosition(b);
  int32_t v[2][4];
  for (int j = 0; j < 4; j++)
    for (int c = 0; c < 2; c++) v[c][j] = vectors[j][c];
  if (!ZarvoGen2WriteVectors(w, false, position, n[0], n[1], v[0], v[1])) return false;
  if (diff) {
    const bool one = std::equal(v[0] + 1, v[0] + 4, v[0]) && std::equal(v[1] + 1, v[1] + 4, v[1]);
    for (int c = 0; c < 2; c++) {
      if (one) {
        std::fill(diff[c], diff[c] + 4, 0);
        diff[c][0] = v[c][0] - ZarvoGen2OneVectorPrediction(position, n[c]);
        continue;
      }
      for (int j = 0; j < 4; j++)
        diff[c][j] = v[c][j] - ZarvoGen2VectorPrediction(false, position, j, v[c], n[c]);
    }
  }
  return true;
}
