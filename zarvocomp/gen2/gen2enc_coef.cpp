// Quantisation and coefficient coding of the generation-2 encoder: the DC coder with its two
// passes, the AC quantiser, the rate-distortion trellis over both run-code sets, and the writers
// of patterns, DC values and levels.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <emmintrin.h>

#include "zarvo/gen2/gen2_codes.h"
#include "zarvo/gen2/gen2_dsp.h"
#include "zarvocomp/gen2/gen2_write.h"
#include "zarvocomp/gen2/gen2enc.h"

namespace {

// ITU-T T.81 Annex K, tables K.1 and K.2; rows are vertical frequencies.
constexpr uint8_t kJpegLuma[64] = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99,
};
constexpr uint8_t kJpegChroma[64] = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
    24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
};
constexpr float kInter[64] = {
    1,        1,        1,        1,        0.972952f, 0.923105f, 0.87804f,  0.8f,
    1,        1,        1,        1,        0.972952f, 0.923105f, 0.857118f, 0.765931f,
    1,        1,        0.972952f, 0.947329f, 0.900009f, 0.857118f, 0.782595f, 0.719994f,
    1,        1,        0.947329f, 0.857118f, 0.8f,      0.750019f, 0.679256f, 0.620694f,
    0.972952f, 0.972952f, 0.900009f, 0.8f,      0.705866f, 0.631592f, 0.562493f, 0.507048f,
    0.923105f, 0.923105f, 0.857118f, 0.750019f, 0.631592f, 0.529409f, 0.455705f, 0.395601f,
    0.87804f,  0.857118f, 0.782595f, 0.679256f, 0.562493f, 0.455705f, 0.37114f,  0.310347f,
    0.8f,      0.765931f, 0.719994f, 0.620694f, 0.507048f, 0.395601f, 0.310347f, 0.2449f,
};

struct Tables {
  float scale[2][2][64];
  uint8_t zigzag[64];
  Tables()
  {
    for (int i = 0; i < 64; i++) {
      scale[ZG2C_KIND_INTRA][0][i] = i ? 10.0f / kJpegLuma[i] : 1.0f;
      scale[ZG2C_KIND_INTRA][1][i] = i ? 18.0f / kJpegChroma[i] : 1.0f;
      scale[ZG2C_KIND_RESIDUAL][0][i] = kInter[i];
      scale[ZG2C_KIND_RESIDUAL][1][i] = kInter[i];
      // The decoder's scan names index 8u + v; the transform's raster index is 8v + u.
      const int s = ZarvoGen2AdaptiveScan[i];
      zigzag[i] = uint8_t((s & 7) * 8 + (s >> 3));
    }
  }
};
const Tables &T()
{
  static const Tables t;
  return t;
}

// Half away from zero: truncation of v plus 0.5 with v's sign. Rounding to nearest is symmetric,
// so v - 0.5 of a negative v is exactly -(|v| + 0.5); no library call, and no branch on the sign
// (signs of coefficients and residuals are coin flips to a branch predictor). Beyond the 32-bit
// range, and for a NaN, the truncation gives its "indefinite" value.
inline int32_t RoundAway(double v)
{
  const __m128d x = _mm_set_sd(v);
  const __m128d half = _mm_or_pd(_mm_and_pd(x, _mm_set_sd(-0.0)), _mm_set_sd(0.5));
  return _mm_cvttsd_si32(_mm_add_sd(x, half));
}

// 2^(q/4) and 2^(-q/4) of the quantiser indices, as std::exp2 gives them.
struct Steps {
  double up[37], down[37];
  Steps()
  {
    for (int q = 0; q <= 36; q++) {
      up[q] = std::exp2(q / 4.0);
      down[q] = std::exp2(-q / 4.0);
    }
  }
};
const Steps kSteps;

inline double StepUp(int q)
{
  return q >= 0 && q <= 36 ? kSteps.up[q] : std::exp2(q / 4.0);
}

inline double StepDown(int q)
{
  return q >= 0 && q <= 36 ? kSteps.down[q] : std::exp2(-q / 4.0);
}

int FloorLog2(uint32_t v)
{
  return 31 - __builtin_clz(v);
}

template <size_t N>
int CodeLength(const ZarvoGen2Code (&table)[N], int value)
{
  for (const ZarvoGen2Code &c : table)
    if (c.value == value) return int(strlen(c.bits)) + c.extra;
  return 0;
}

template <size_t N>
void PutCode(ZarvoBitWriter *w, const ZarvoGen2Code (&table)[N], int value, uint32_t extra)
{
  for (const ZarvoGen2Code &c : table)
    if (c.value == value) {
      for (const char *b = c.bits; *b; b++) ZarvoBitWriterPut(w, *b == '1', 1);
      if (c.extra) ZarvoBitWriterPut(w, extra, c.extra);
      return;
    }
}

void PutRun(ZarvoBitWriter *w, int set, int run)
{
  const int symbol = run <= 10 ? run : ZG2_RUN_ESCAPE;
  if (set)
    PutCode(w, kZarvoAdaptiveRunB, symbol, uint32_t(run));
  else
    PutCode(w, kZarvoAdaptiveRunA, symbol, uint32_t(run));
}

void PutSymbol(ZarvoBitWriter *w, int set, int symbol)
{
  if (set)
    PutCode(w, kZarvoAdaptiveRunB, symbol, 0);
  else
    PutCode(w, kZarvoAdaptiveRunA, symbol, 0);
}

// n one-bits and a zero, the unary prefix of both magnitude codes.
void PutOnes(ZarvoBitWriter *w, int n)
{
  ZarvoBitWriterPut(w, ZarvoBitMask[n], n);
  ZarvoBitWriterPut(w, 0, 1);
}

void PutLevel(ZarvoBitWriter *w, int32_t level)
{
  const int32_t m = level < 0 ? -level : level;
  if (m <= 3) {
    PutOnes(w, m - 1);
  } else {
    const int n = FloorLog2(uint32_t(m - 2)) + 2;
    PutOnes(w, n);
    ZarvoBitWriterPut(w, uint32_t(m - 2 - (1 << (n - 2))), n - 2);
  }
  ZarvoBitWriterPut(w, level < 0, 1);
}

// Walks the levels in the writer's order: (run, count) steps, count 7 for the seven-level code.
template <typename Visit>
void WalkLevels(const int32_t *levels, Visit visit)
{
  int p = 1;
  while (p <= 63) {
    int next = p;
    while (next <= 63 && levels[next] == 0) next++;
    if (next > 63) {
      visit(-1, 0, 0);
      return;
    }
    bool seven = next == p && p + 6 <= 63;
    for (int i = 0; seven && i < 7; i++) seven = levels[p + i] != 0;
    if (seven) {
      visit(-2, p, 7);
      p += 7;
      continue;
    }
    visit(next - p, next, 1);
    p = next + 1;
  }
}

// ---- Trellis ----

int ClassOf(int32_t h)
{
  return h < 4 ? h : FloorLog2(uint32_t(h - 2)) + 3;
}

// Class and level bits of every magnitude the quantiser's clamp lets through (0 ... 1025).
struct LevelClasses {
  uint8_t cls[1026], bits[1026];
  LevelClasses()
  {
    for (int32_t h = 0; h <= 1025; h++) {
      cls[h] = uint8_t(ClassOf(h));
      bits[h] = uint8_t(ZarvoCompGen2LevelBits(h));
    }
  }
};
const LevelClasses kLevelClasses;

// Magnitude and level bits of a level (a NaN's level, the lowest 32-bit value, has no positive
// magnitude: unsigned).
inline uint32_t MagnitudeOf(int32_t level)
{
  return level < 0 ? 0u - uint32_t(level) : uint32_t(level);
}

inline int LevelBitsOf(uint32_t h)
{
  return h <= 1025 ? kLevelClasses.bits[h] : ZarvoCompGen2LevelBits(int32_t(h));  // beyond: a NaN
}

// The drop costs of a block's levels by position (0 beyond the picture, OUTSIDE), and whether
// either run set can code the block at all. A coded choice S costs the drop sum of the
// candidates it leaves out, plus per coded level at least costs->levelFloor bits (its level code
// and its run code, or a seventh of the seven-level code), plus costs->endFloor unless it codes
// position 63; against coding nothing (all drops) that is more by at least endFloor + the sum
// over S of (levelFloor - drop). So when the sum over all levels of max(0, drop - levelFloor)
// stays below endFloor by more than the rounding of the sums (far below the margin), every
// choice the walk can make costs more than coding nothing and the block stays uncoded. A drop
// that is not finite leaves the margin not finite: then the walk decides.
template <bool OUTSIDE>
bool DropsOf(double drops[64], const int32_t *levels, const double *scaled, uint64_t nonZero,
             double step, double lambda, const ZarvoCompGen2RunCosts *costs)
{
  double gain = 0, size = 0;
  if (!OUTSIDE) {
    const double levelFloor = costs->levelFloor;
    for (uint64_t m = nonZero; m; m &= m - 1) {
      const int p = __builtin_ctzll(m);
      const double e = levels[p] * step - scaled[p];
      const double drop = lambda * (scaled[p] * scaled[p] - e * e);
      drops[p] = drop;
      gain += std::max(0.0, drop - levelFloor);
      size += std::fabs(drop);
    }
  }
  const double end = nonZero >> 63 ? 0.0 : costs->endFloor;
  return !(gain < end - (1e-6 + 1e-9 * size));
}

// The candidates from the highest level down, with the drop sums above each.
template <bool OUTSIDE>
void CandidatesOf(ZarvoCompGen2Candidates *t, const int32_t *levels, const double *drops,
                  uint64_t nonZero)
{
  int n = 0, big = 0;
  double sum = 0;
  t->above[0][0] = t->above[0][1] = 0;
  for (uint64_t m = nonZero; m;) {
    const int p = 63 - __builtin_clzll(m);
    m ^= uint64_t(1) << p;
    const uint32_t h = MagnitudeOf(levels[p]);
    const int cls = h <= 1025 ? kLevelClasses.cls[h] : ClassOf(int32_t(h));
    t->pos[n] = p;
    t->cls[n] = cls;
    t->levelBits[n] = LevelBitsOf(h);
    t->reach[n] = big;
    if (cls > 1) big = n;
    if (!OUTSIDE) sum += drops[p];
    n++;
    t->above[n][0] = t->above[n][1] = sum;
  }
  t->pos[n] = 0;
  t->cls[n] = 0;
  t->levelBits[n] = 0;
  t->reach[n] = big;
  t->n = n + 1;
}

template <bool OUTSIDE>
bool SetupOf(ZarvoCompGen2Candidates *t, const int32_t *levels, const double *scaled,
             uint64_t nonZero, double step, double lambda, const ZarvoCompGen2RunCosts *costs)
{
  double drops[64];
  if (!DropsOf<OUTSIDE>(drops, levels, scaled, nonZero, step, lambda, costs)) return false;
  CandidatesOf<OUTSIDE>(t, levels, drops, nonZero);
  return true;
}

// The coded positions of a trellis's choice, from the last candidate up its links; nextOf(c): the
// coded candidate above c (-1 end of block, -2 - k the seven-level code from k).
template <typename NextOf>
void Backtrack(const ZarvoCompGen2Candidates *t, NextOf nextOf, int *top, uint64_t *kept)
{
  // The walk starts at position 0's candidate (the last); every other candidate's position is
  // above 0.
  uint64_t mask = 0, bit = 0;
  for (int c = t->n - 1; c >= 0;) {
    mask |= bit << t->pos[c];
    bit = 1;
    const int nx = nextOf(c);
    if (nx == -1) {
      *top = t->pos[c];
      break;
    }
    if (nx <= -2) {
      const int k = -2 - nx;
      for (int j = k; j < c; j++) mask |= uint64_t(1) << t->pos[j];
      c = k;
      continue;
    }
    c = nx;
  }
  *kept = mask;
}

}  // namespace

void ZarvoCompGen2FillCandidates(ZarvoCompGen2Candidates *t, const int32_t *levels,
                                 const double *scaled, uint64_t nonZero, double step,
                                 double lambda, bool outside, const ZarvoCompGen2RunCosts *costs)
{
  double drops[64];
  if (outside) {
    DropsOf<true>(drops, levels, scaled, nonZero, step, lambda, costs);
    CandidatesOf<true>(t, levels, drops, nonZero);
  } else {
    DropsOf<false>(drops, levels, scaled, nonZero, step, lambda, costs);
    CandidatesOf<false>(t, levels, drops, nonZero);
  }
}

bool ZarvoCompGen2SetupCandidates(ZarvoCompGen2Candidates *t, const int32_t *levels,
                                  const double *scaled, uint64_t nonZero, double step,
                                  double lambda, bool outside, const ZarvoCompGen2RunCosts *costs)
{
  if (outside) return SetupOf<true>(t, levels, scaled, nonZero, step, lambda, costs);
  return SetupOf<false>(t, levels, scaled, nonZero, step, lambda, costs);
}

// Both run sets' trellises in one walk: the drop sums, the gaps and the stops at magnitudes above
// 1 are shared, each set keeps its own costs and choices (the same steps, in the same order, as
// one walk per set).
void ZarvoCompGen2TrellisPair(const ZarvoCompGen2Candidates *t, const ZarvoCompGen2RunCosts *costs,
                              int top[2], uint64_t kept[2])
{
  kept[0] = kept[1] = 0;
  top[0] = top[1] = 0;
  const int n = t->n;
  if (n == 1) return;  // position 0 alone: nothing to code
  const double(*above)[2] = t->above;
  double E[2][64], K[2][64];
  int next[2][64];  // the coded candidate above (-1 end of block, -2 - k seven levels from k)
  const uint8_t *const r0 = costs->bits[0], *const r1 = costs->bits[1];
  for (int c = 0; c < n; c++) {
    const int pc = t->pos[c];
    double best[2];
    int bestNext[2] = {-1, -1};
    if (pc == 63) {
      best[0] = best[1] = 0;
    } else {
      best[0] = r0[64] + above[c][0];
      best[1] = r1[64] + above[c][0];
      bool live0 = true, live1 = true;
      for (int k = c - 1; k >= 0; k--) {
        const double between = above[c][0] - above[k + 1][0];
        const int gap = t->pos[k] - pc - 1;
        if (live0) {
          if (between > best[0]) {
            live0 = false;
          } else {
            const double cost = K[0][k] + r0[gap] + between;
            if (cost < best[0]) {
              best[0] = cost;
              bestNext[0] = k;
            }
          }
        }
        if (live1) {
          if (between > best[1]) {
            live1 = false;
          } else {
            const double cost = K[1][k] + r1[gap] + between;
            if (cost < best[1]) {
              best[1] = cost;
              bestNext[1] = k;
            }
          }
        }
        if (!(live0 || live1) || t->cls[k] > 1) break;
      }
      if (c >= 7 && t->pos[c - 7] == pc + 7) {
        int lb = 0;
        for (int k = c - 7; k < c; k++) lb += t->levelBits[k];
        for (int s = 0; s < 2; s++) {
          const double cost = E[s][c - 7] + costs->bits[s][65] + lb;
          if (cost < best[s]) {
            best[s] = cost;
            bestNext[s] = -2 - (c - 7);
          }
        }
      }
    }
    for (int s = 0; s < 2; s++) {
      E[s][c] = best[s];
      K[s][c] = best[s] + t->levelBits[c];
      next[s][c] = bestNext[s];
    }
  }
  for (int s = 0; s < 2; s++)
    if (above[n - 1][0] > K[s][n - 1]) Backtrack(t, [&](int c) { return next[s][c]; }, &top[s], &kept[s]);
}

// The walk of a block with one level (candidates: its position, then position 0), step for step:
// its end-of-block cost, then position 0's choice between ending there and linking to the level.
void ZarvoCompGen2TrellisOne(const ZarvoCompGen2Candidates *t, const ZarvoCompGen2RunCosts *costs,
                             int top[2], uint64_t kept[2])
{
  const int p = t->pos[0];
  const double drop = t->above[1][0], between = drop - drop;
  for (int s = 0; s < 2; s++) {
    const uint8_t *r = costs->bits[s];
    const double first = p == 63 ? 0.0 : r[64] + t->above[0][0];
    const double firstKept = first + t->levelBits[0];
    double best = r[64] + drop;
    bool linked = false;
    if (!(between > best)) {
      const double cost = firstKept + r[p - 1] + between;
      if (cost < best) {
        best = cost;
        linked = true;
      }
    }
    const bool coded = linked && drop > best + t->levelBits[1];
    top[s] = coded ? p : 0;
    kept[s] = coded ? uint64_t(1) << p : 0;
  }
}

// The same walk with both sets in the two lanes of a vector: each lane takes the plain walk's
// double-precision steps in its order (a set that stopped going up no longer takes a candidate).
// A walk step reads one record: the candidate's kept cost, the drop sum through it and the byte
// offset of its run costs, so one pointer steps up the candidates.
namespace {
struct alignas(16) WalkStep {
  __m128d kept;     // K of both sets
  __m128d through;  // the drop sum through this candidate (above[k + 1])
  intptr_t run;     // 16 x position: with the walk's base, the pair of its gap's run costs
  intptr_t pad;
};
}  // namespace

void ZarvoCompGen2TrellisPairSse2(const ZarvoCompGen2Candidates *t,
                                  const ZarvoCompGen2RunCosts *costs, int top[2], uint64_t kept[2])
{
  kept[0] = kept[1] = 0;
  top[0] = top[1] = 0;
  const int n = t->n;
  if (n == 1) return;
  const __m128d *above = reinterpret_cast<const __m128d *>(t->above);
  const __m128d *run = reinterpret_cast<const __m128d *>(costs->pair);
  const __m128i minusOne = _mm_set1_epi32(-1);
  WalkStep steps[65];
  WalkStep *const step = steps + 1;  // step[-1] takes the first candidate's unused drop sum
  __m128d E[64];
  alignas(16) int32_t next[64][4];  // lanes 0 and 2: the sets' links
  for (int c = 0; c < n; c++) {
    const int pc = t->pos[c];
    const __m128d ac = above[c];
    step[c - 1].through = ac;
    __m128d best = _mm_setzero_pd();
    __m128i link = minusOne;
    if (pc != 63) {
      best = _mm_add_pd(run[64], ac);
      // Run cost of the gap from candidate k: run[pos[k] - pc - 1].
      const uintptr_t runBase = uintptr_t(run) - uintptr_t(pc + 1) * sizeof(__m128d);
      // A set that stopped going up sees NaN costs, which neither take a link nor lower its
      // best (the minimum keeps its second operand on NaN, as cost < best is false).
      __m128d stopped = _mm_setzero_pd();
      __m128i index = _mm_set1_epi32(c - 1);
      const WalkStep *const end = step + t->reach[c];
      for (const WalkStep *s = step + c - 1; s >= end; s--) {
        const __m128d between = _mm_sub_pd(ac, s->through);
        stopped = _mm_or_pd(stopped, _mm_cmplt_pd(best, between));
        const __m128d gap = _mm_load_pd(reinterpret_cast<const double *>(runBase + uintptr_t(s->run)));
        const __m128d cost = _mm_or_pd(_mm_add_pd(_mm_add_pd(s->kept, gap), between), stopped);
        const __m128i take = _mm_castpd_si128(_mm_cmplt_pd(cost, best));
        best = _mm_min_pd(cost, best);
        link = _mm_xor_si128(link, _mm_and_si128(take, _mm_xor_si128(link, index)));
        index = _mm_add_epi32(index, minusOne);
      }
      if (c >= 7 && t->pos[c - 7] == pc + 7) {
        int lb = 0;
        for (int k = c - 7; k < c; k++) lb += t->levelBits[k];
        const __m128d cost = _mm_add_pd(_mm_add_pd(E[c - 7], run[65]), _mm_set1_pd(double(lb)));
        const __m128i take = _mm_castpd_si128(_mm_cmplt_pd(cost, best));
        best = _mm_min_pd(cost, best);
        link = _mm_xor_si128(link, _mm_and_si128(take, _mm_xor_si128(link, _mm_set1_epi32(-2 - (c - 7)))));
      }
    }
    E[c] = best;
    step[c].kept = _mm_add_pd(best, _mm_set1_pd(double(t->levelBits[c])));
    step[c].run = intptr_t(pc) * intptr_t(sizeof(__m128d));
    _mm_store_si128(reinterpret_cast<__m128i *>(next[c]), link);
  }
  alignas(16) double last[2];
  _mm_store_pd(last, step[n - 1].kept);
  for (int s = 0; s < 2; s++)
    if (t->above[n - 1][0] > last[s]) Backtrack(t, [&](int c) { return next[c][2 * s]; }, &top[s], &kept[s]);
}

namespace {

// ZarvoCompGen2LevelsBits of levels whose non-zero positions are the bits of mask: the same walk,
// the gaps found by bit scans instead of position by position.
int LevelsBitsOf(const int32_t *levels, uint64_t mask, int set, const ZarvoCompGen2RunCosts *costs)
{
  const uint8_t *runBits = costs->bits[set];
  int bits = 0;
  for (int p = 1; p <= 63;) {
    const uint64_t ahead = mask >> p;
    if (!ahead) return bits + runBits[64];
    const int next = p + __builtin_ctzll(ahead);
    if (next == p && p + 6 <= 63 && (ahead & 0x7F) == 0x7F) {
      bits += runBits[65];
      for (int i = 0; i < 7; i++) bits += ZarvoCompGen2LevelBits(std::abs(levels[p + i]));
      p += 7;
      continue;
    }
    bits += runBits[next - p] + ZarvoCompGen2LevelBits(std::abs(levels[next]));
    p = next + 1;
  }
  return bits;
}


// Decoder coefficients of a group's levels at the positions of each block's mask (index 8u + v,
// DC left to the callback).
uint32_t Dequantise(const ZarvoCompGen2PlaneJob *job, const int32_t levels[4][64], const uint64_t kept[4],
                    int16_t *coef)
{
  const bool chroma = job->groups == 1;
  const uint16_t(*d)[64] = job->kind == ZG2C_KIND_RESIDUAL ? ZarvoGen2DequantInter
                           : chroma                         ? ZarvoGen2DequantChromaIntra
                                                            : ZarvoGen2DequantLumaIntra;
  uint32_t last = 0;
  memset(coef, 0, 4 * 64 * sizeof(int16_t));
  // ZarvoGen2DequantAdaptive with the quantiser's row and shift taken once.
  const uint16_t *row = d[job->q & 3];
  const int shift = std::min(std::max(job->q, 0), 36) >> 2;
  for (int k = 0; k < 4; k++) {
    int lastPos = 0;
    for (uint64_t m = kept[k]; m; m &= m - 1) {
      const int p = __builtin_ctzll(m);
      const int i = ZarvoGen2AdaptiveScan[p];
      const uint32_t scaled = (uint32_t(levels[k][p]) * row[i]) << shift;
      coef[64 * k + i] = int16_t(uint16_t(uint32_t(int32_t(scaled + 64u) >> 7)));
      lastPos = p;
    }
    last |= uint32_t(lastPos) << (8 * k);
  }
  return last;
}

}  // namespace

void ZarvoCompGen2ScaleMeasure(double scaled[4][64], float magnitude[4][64], double peak[4],
                               const ZarvoCompGen2Group *g, const float *w)
{
  const uint8_t *zigzag = T().zigzag;
  const __m128d sign = _mm_set1_pd(-0.0);
  // Lanes: blocks 0 and 1, blocks 2 and 3; NaNs are found in the magnitudes.
  __m128d m01 = _mm_setzero_pd(), m23 = m01;
  __m128 nan = _mm_setzero_ps();
  // One position's four blocks: its scaled values stored, its magnitudes returned by block.
  auto at = [&](int p, __m128 c) {
    const __m128d wr = _mm_set1_pd(double(w[zigzag[p]]));
    const __m128d s01 = _mm_mul_pd(_mm_cvtps_pd(c), wr);
    const __m128d s23 = _mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(c, c)), wr);
    _mm_storel_pd(scaled[0] + p, s01);
    _mm_storeh_pd(scaled[1] + p, s01);
    _mm_storel_pd(scaled[2] + p, s23);
    _mm_storeh_pd(scaled[3] + p, s23);
    const __m128d a01 = _mm_andnot_pd(sign, s01), a23 = _mm_andnot_pd(sign, s23);
    m01 = _mm_max_pd(m01, a01);
    m23 = _mm_max_pd(m23, a23);
    const __m128 f = _mm_movelh_ps(_mm_cvtpd_ps(a01), _mm_cvtpd_ps(a23));
    nan = _mm_or_ps(nan, _mm_cmpunord_ps(f, f));
    return f;
  };
  for (int p = 0; p < 64; p += 4) {
    // Position 0 (the DC) has no AC value: 0.
    __m128 f0 = at(p, p ? _mm_load_ps(g->c[zigzag[p]]) : _mm_setzero_ps());
    __m128 f1 = at(p + 1, _mm_load_ps(g->c[zigzag[p + 1]]));
    __m128 f2 = at(p + 2, _mm_load_ps(g->c[zigzag[p + 2]]));
    __m128 f3 = at(p + 3, _mm_load_ps(g->c[zigzag[p + 3]]));
    _MM_TRANSPOSE4_PS(f0, f1, f2, f3);
    _mm_storeu_ps(magnitude[0] + p, f0);
    _mm_storeu_ps(magnitude[1] + p, f1);
    _mm_storeu_ps(magnitude[2] + p, f2);
    _mm_storeu_ps(magnitude[3] + p, f3);
  }
  // A NaN anywhere in a block makes its peak NaN (the maximum above passes NaNs over); a double
  // is NaN exactly when its float is.
  const __m128i odd = _mm_castps_si128(nan);
  const __m128d nan01 = _mm_castsi128_pd(_mm_unpacklo_epi32(odd, odd));
  const __m128d nan23 = _mm_castsi128_pd(_mm_unpackhi_epi32(odd, odd));
  const __m128d quiet = _mm_set1_pd(std::nan(""));
  m01 = _mm_or_pd(_mm_and_pd(nan01, quiet), _mm_andnot_pd(nan01, m01));
  m23 = _mm_or_pd(_mm_and_pd(nan23, quiet), _mm_andnot_pd(nan23, m23));
  _mm_storeu_pd(peak, m01);
  _mm_storeu_pd(peak + 2, m23);
}

void ZarvoCompGen2ScaleForSearch(ZarvoCompGen2ScaledGroup *out, const ZarvoCompGen2Group *g,
                                 int kind, int chroma)
{
  ZarvoCompGen2ScaleMeasure(out->v, out->magnitude, out->peak, g, T().scale[kind][chroma ? 1 : 0]);
}

int ZarvoCompGen2DcValues(int32_t *out, const ZarvoCompGen2Group *coef, int count)
{
  for (int i = 0; i < count; i++)
    if (!std::isfinite(coef[i >> 2].c[0][i & 3])) return 0;
  for (int i = 0; i < count; i++) out[i] = RoundAway(coef[i >> 2].c[0][i & 3]);
  return 1;
}

void ZarvoCompGen2QuantiseGroup(int32_t levels[4][64], double scaled[4][64], uint64_t nonZero[4],
                                const ZarvoCompGen2Group *g, const float *w, double inv)
{
  const uint8_t *zigzag = T().zigzag;
  for (int k = 0; k < 4; k++) {
    levels[k][0] = 0;
    scaled[k][0] = 0;
    uint64_t mask = 0;
    for (int p = 1; p < 64; p++) {
      const int r = zigzag[p];
      const double s = double(g->c[r][k]) * w[r];
      double v = s * inv;
      v = v < -1025 ? -1025 : v > 1025 ? 1025 : v;
      const int32_t level = RoundAway(v);
      levels[k][p] = level;
      scaled[k][p] = s;
      mask |= uint64_t(level != 0) << p;
    }
    nonZero[k] = mask;
  }
}

double ZarvoCompGen2Magnitudes(float magnitude[64], const double scaled[64])
{
  const __m128d sign = _mm_set1_pd(-0.0);
  __m128d m = _mm_setzero_pd(), nan = _mm_setzero_pd();
  for (int p = 0; p < 64; p += 4) {
    const __m128d a = _mm_andnot_pd(sign, _mm_loadu_pd(scaled + p));
    const __m128d b = _mm_andnot_pd(sign, _mm_loadu_pd(scaled + p + 2));
    m = _mm_max_pd(m, _mm_max_pd(a, b));
    nan = _mm_or_pd(nan, _mm_or_pd(_mm_cmpunord_pd(a, a), _mm_cmpunord_pd(b, b)));
    _mm_storeu_ps(magnitude + p, _mm_movelh_ps(_mm_cvtpd_ps(a), _mm_cvtpd_ps(b)));
  }
  if (_mm_movemask_pd(nan)) return std::nan("");
  return std::max(_mm_cvtsd_f64(m), _mm_cvtsd_f64(_mm_unpackhi_pd(m, m)));
}

void ZarvoCompGen2QuantiseAt(int32_t levels[64], uint64_t *nonZero, const double scaled[64],
                             const float magnitude[64], double step, double inv)
{
  // A magnitude below 0.49 steps rounds to level 0 whatever the float and double roundings
  // (each costs far less than the 2 % margin); the comparison is not-less so a NaN stays.
  const __m128 limit = _mm_set1_ps(float(0.49 * step));
  auto at = [&](int p) { return _mm_castps_si128(_mm_cmpnlt_ps(_mm_loadu_ps(magnitude + p), limit)); };
  uint64_t maybe = 0;
  for (int p = 0; p < 64; p += 16) {
    const __m128i bytes = _mm_packs_epi16(_mm_packs_epi32(at(p), at(p + 4)), _mm_packs_epi32(at(p + 8), at(p + 12)));
    maybe |= uint64_t(uint32_t(_mm_movemask_epi8(bytes))) << p;
  }
  // The clamp as the comparisons v < -1025 and v > 1025 make it (a NaN stays).
  const __m128d lo = _mm_set_sd(-1025.0), hi = _mm_set_sd(1025.0), vInv = _mm_set_sd(inv);
  // Nearly every position reaching 0.49 steps has a level: the few that round to 0 leave the mask.
  uint64_t mask = maybe & ~uint64_t(1);
  for (uint64_t m = mask; m; m &= m - 1) {
    const int p = __builtin_ctzll(m);
    const __m128d v = _mm_min_sd(hi, _mm_max_sd(lo, _mm_mul_sd(_mm_load_sd(scaled + p), vInv)));
    const int32_t level = RoundAway(_mm_cvtsd_f64(v));
    levels[p] = level;
    if (__builtin_expect(level == 0, 0)) mask &= ~(uint64_t(1) << p);
  }
  *nonZero = mask;
}

void ZarvoCompGen2QuantiseScaled(int32_t levels[64], uint64_t *nonZero, const double scaled[64],
                                 double inv)
{
  levels[0] = 0;
  uint64_t mask = 0;
  for (int p = 1; p < 64; p++) {
    double v = scaled[p] * inv;
    v = v < -1025 ? -1025 : v > 1025 ? 1025 : v;
    const int32_t level = RoundAway(v);
    levels[p] = level;
    mask |= uint64_t(level != 0) << p;
  }
  *nonZero = mask;
}

float ZarvoCompGen2AcScale(int kind, int chroma, int raster)
{
  return T().scale[kind][chroma][raster];
}

void ZarvoCompGen2InitRunCosts(ZarvoCompGen2RunCosts *costs)
{
  for (int set = 0; set < 2; set++) {
    auto len = [&](int v) {
      return set ? CodeLength(kZarvoAdaptiveRunB, v) : CodeLength(kZarvoAdaptiveRunA, v);
    };
    for (int r = 0; r < 64; r++) costs->bits[set][r] = uint8_t(r <= 10 ? len(r) : len(ZG2_RUN_ESCAPE));
    costs->bits[set][64] = uint8_t(len(ZG2_RUN_EOB));
    costs->bits[set][65] = uint8_t(len(ZG2_RUN_SEVEN));
    for (int r = 0; r < 66; r++) costs->pair[r][set] = costs->bits[set][r];
  }
  // The least bits per coded level: the shortest level code, and a run code or a seventh of
  // the seven-level code.
  double run = 1e300;
  costs->endFloor = 1e300;
  for (int set = 0; set < 2; set++) {
    for (int r = 0; r < 64; r++) run = std::min(run, double(costs->bits[set][r]));
    run = std::min(run, costs->bits[set][65] / 7.0);
    costs->endFloor = std::min(costs->endFloor, double(costs->bits[set][64]));
  }
  costs->levelFloor = ZarvoCompGen2LevelBits(1) + run;
}

int ZarvoCompGen2LevelBits(int32_t m)
{
  const int cls = ClassOf(m);
  return cls < 4 ? cls + 1 : 2 * cls - 2;
}

int ZarvoCompGen2DcBits(int32_t t)
{
  const int32_t m = t < 0 ? -t : t;
  if (m == 0) return 1;
  if (m <= 3) return m + 2;
  return 2 * (FloorLog2(uint32_t(m - 2)) + 3) - 1;
}

void ZarvoCompGen2WriteDcValue(ZarvoBitWriter *w, int32_t t)
{
  const int32_t m = t < 0 ? -t : t;
  if (m <= 3) {
    PutOnes(w, m);
  } else {
    const int n = FloorLog2(uint32_t(m - 2)) + 3;
    PutOnes(w, n);
    ZarvoBitWriterPut(w, uint32_t(m - 2 - (1 << (n - 3))), n - 3);
  }
  if (m) ZarvoBitWriterPut(w, t < 0, 1);
}

int ZarvoCompGen2WriteLevels(ZarvoBitWriter *w, const int32_t *levels, int set)
{
  const uint64_t start = ZarvoBitWriterBits(w);
  WalkLevels(levels, [&](int run, int p, int count) {
    if (run == -1) {
      PutSymbol(w, set, ZG2_RUN_EOB);
      return;
    }
    if (run == -2)
      PutSymbol(w, set, ZG2_RUN_SEVEN);
    else
      PutRun(w, set, run);
    for (int i = 0; i < count; i++) PutLevel(w, levels[p + i]);
  });
  return int(ZarvoBitWriterBits(w) - start);
}

int ZarvoCompGen2LevelsBits(const int32_t *levels, int set, const ZarvoCompGen2RunCosts *costs)
{
  int bits = 0;
  WalkLevels(levels, [&](int run, int p, int count) {
    bits += costs->bits[set][run == -1 ? 64 : run == -2 ? 65 : run];
    for (int i = 0; i < count; i++)
      bits += ZarvoCompGen2LevelBits(levels[p + i] < 0 ? -levels[p + i] : levels[p + i]);
  });
  return bits;
}

int ZarvoCompGen2WritePattern16(ZarvoBitWriter *w, uint32_t pattern, uint32_t context)
{
  const uint64_t start = ZarvoBitWriterBits(w);
  ZarvoGen2WriteLumaPattern(w, false, context, true, pattern);
  return int(ZarvoBitWriterBits(w) - start);
}

int ZarvoCompGen2WritePattern4(ZarvoBitWriter *w, uint32_t pattern, uint32_t context)
{
  const uint64_t start = ZarvoBitWriterBits(w);
  ZarvoGen2WriteChromaPattern(w, false, context, pattern);
  return int(ZarvoBitWriterBits(w) - start);
}

namespace {

// The decoder's DC prediction (ZarvoGen2PredictDc) one value at a time: the coded pass predicts
// each value from those reconstructed before it, so the grid grows with every decision instead
// of being rebuilt from the first value for each. COUNT values (4 or 16): with the values' loop
// unrolled, every place is known when compiled.
template <int COUNT>
struct DcGrid {
  int32_t grid[4][4] = {};
  const ZarvoGen2DcNeighbours *n;
  int32_t base, lo, hi;
  int r, c;
  int32_t raw;  // the unclamped prediction of the value in hand
  __attribute__((always_inline)) void At(int i)
  {
    if (COUNT == 4) {
      r = i >> 1;
      c = i & 1;
    } else {
      const int q = i >> 2, s = i & 3;
      r = 2 * (q >> 1) + (s >> 1);
      c = 2 * (q & 1) + (s & 1);
    }
    const bool hasLeft = c > 0 || n->hasLeft, hasAbove = r > 0 || n->hasAbove;
    const int32_t left = c > 0 ? grid[r][c - 1] : hasLeft ? n->left[r] : 0;
    const int32_t above = r > 0 ? grid[r - 1][c] : hasAbove ? n->above[c] : 0;
    raw = base;
    if (hasLeft && hasAbove) {
      const int32_t aboveLeft = r > 0 && c > 0 ? grid[r - 1][c - 1]
                                : r > 0        ? n->left[r - 1]
                                : c > 0        ? n->above[c - 1]
                                               : n->aboveLeft;
      const int32_t mn = std::min(left, std::min(above, aboveLeft));
      const int32_t mx = std::max(left, std::max(above, aboveLeft));
      const int32_t p = (left + above) - aboveLeft;
      raw = p < mn ? mn : p > mx ? mx : p;
    } else if (hasLeft) {
      raw = left;
    } else if (hasAbove) {
      raw = above;
    }
  }
  // The decoder's value for a residual on the prediction in hand.
  int32_t Value(int32_t residual) const
  {
    const int32_t v = int16_t(uint16_t(uint32_t(residual) + uint32_t(raw)));
    return v < lo ? lo : v > hi ? hi : v;
  }
  void Set(int32_t residual) { grid[r][c] = Value(residual); }
};

}  // namespace

namespace {

// The decoder's DC residuals of every code the coder can choose (|t| <= 511) at the DC steps of
// the quantiser indices 8..36, taken from the decoder once.
struct DcResiduals {
  int32_t r[29][1023];
  DcResiduals()
  {
    for (int q = 8; q <= 36; q++)
      for (int32_t t = -511; t <= 511; t++) r[q - 8][t + 511] = ZarvoGen2DcResidual(t, q);
  }
};
const DcResiduals kDcResiduals;

// ZarvoCompGen2DcBits of every code the coder can choose.
struct DcBitsTable {
  uint8_t bits[1023];
  DcBitsTable()
  {
    for (int32_t t = -511; t <= 511; t++) bits[t + 511] = uint8_t(ZarvoCompGen2DcBits(t));
  }
  int Of(int32_t t) const { return bits[t + 511]; }
};
const DcBitsTable kDcBits;

}  // namespace

namespace {

// FLAGGED: some value has the flagged weight.
template <int COUNT, bool FLAGGED>
int CodeDcPassOf(const ZarvoCompGen2DcJob *job, int codedPass, ZarvoCompGen2DcResult *out)
{
  // The values are whole numbers; only a weight can be other than finite.
  if (!std::isfinite(job->weight))
    for (int i = 0; i < job->count; i++)
      if (!(job->flagged && job->flagged[i])) return 0;
  const int qd = std::max(job->q, 8);
  const double inv = StepDown(qd);
  // The decoder's sign-magnitude residual of a code t (|t| <= 511).
  const int32_t *row = qd <= 36 ? kDcResiduals.r[qd - 8] + 511 : nullptr;
  int32_t beyond[1023];
  if (!row) {
    for (int32_t t = -511; t <= 511; t++) beyond[t + 511] = ZarvoGen2DcResidual(t, qd);
    row = beyond + 511;
  }
  auto residual = [&](int32_t t) { return row[t]; };
  const int32_t lo = job->lo, hi = job->hi;
  auto clampV = [&](int32_t v) { return v < lo ? lo : v > hi ? hi : v; };
  ZarvoCompGen2DcResult &r = *out;
  const bool coded = codedPass || job->alwaysCoded;
  r.flag = coded;
  // The sums in locals, stored once (the result's stores could alias them for the compiler).
  int bitsSum = 1;
  double costSum = 0;
  DcGrid<COUNT> grid;
  grid.n = &job->neighbours;
  grid.base = job->base;
  grid.lo = lo;
  grid.hi = hi;
#pragma GCC unroll 16
  for (int i = 0; i < COUNT; i++) {
    // Prediction of value i from the values reconstructed before it, exactly as the decoder.
    grid.At(i);
    const int32_t p = grid.Value(0);
    const double a = FLAGGED && job->flagged[i] ? kZarvoCompGen2Transparent : job->weight;
    const double v = job->values[i];
    int32_t t = 0;
    if (coded) {
      t = RoundAway((v - p) * inv);
      t = std::max(-511, std::min(511, t));
    }
    int bits = coded ? kDcBits.Of(t) : 0;
    int32_t res = residual(t);
    int32_t rec = clampV(p + res);
    double e = v - rec;
    double cost = a * e * e + bits;
    if (t != 0) {
      const int32_t t2 = t - (t > 0 ? 1 : -1);
      const int bits2 = kDcBits.Of(t2);
      if (bits2 < bits) {
        const int32_t res2 = residual(t2);
        const int32_t rec2 = clampV(p + res2);
        e = v - rec2;
        const double cost2 = a * e * e + bits2;
        if (cost2 < cost) {
          t = t2;
          bits = bits2;
          res = res2;
          rec = rec2;
          cost = cost2;
        }
      }
    }
    // The residual that reproduces rec feeds the next predictions.
    grid.Set(res);
    r.code[i] = t;
    r.value[i] = rec;
    costSum += cost;
    bitsSum += bits;
  }
  r.cost = costSum + 1;  // the flag bit
  r.bits = bitsSum;
  return 1;
}

}  // namespace

int ZarvoCompGen2CodeDcPass(const ZarvoCompGen2DcJob *job, int codedPass, ZarvoCompGen2DcResult *out)
{
  // Whether any flag byte is set, a word at a time.
  bool flagged = false;
  if (job->flagged && job->count == 4) {
    uint32_t w;
    memcpy(&w, job->flagged, sizeof(w));
    flagged = w != 0;
  } else if (job->flagged) {
    uint64_t w[2];
    memcpy(w, job->flagged, sizeof(w));
    flagged = (w[0] | w[1]) != 0;
  }
  if (job->count == 4)
    return flagged ? CodeDcPassOf<4, true>(job, codedPass, out) : CodeDcPassOf<4, false>(job, codedPass, out);
  return flagged ? CodeDcPassOf<16, true>(job, codedPass, out) : CodeDcPassOf<16, false>(job, codedPass, out);
}

int ZarvoCompGen2CodeDc(const ZarvoCompGen2DcJob *job, ZarvoCompGen2DcResult *out)
{
  ZarvoCompGen2DcResult pass[2];
  for (int k = 0; k < 2; k++)
    if (!ZarvoCompGen2CodeDcPass(job, k, &pass[k])) return 0;
  *out = (pass[1].cost < pass[0].cost) ? pass[1] : pass[0];
  return 1;
}

void ZarvoCompGen2WriteDc(ZarvoBitWriter *w, const ZarvoCompGen2DcResult *dc, int count)
{
  ZarvoBitWriterPut(w, uint32_t(dc->flag), 1);
  if (!dc->flag) return;
  for (int i = 0; i < count; i++) ZarvoCompGen2WriteDcValue(w, dc->code[i]);
}

namespace {

// One run set's state while a plane is coded: its choices and plane cost. The result takes only
// the cheaper set's levels and reconstruction, once the plane is done.
struct SetState {
  double cost;
  double distortion;
  int bits;
  uint32_t pattern;
  uint64_t kept[16];  // per coded block: its levels' positions
  uint8_t last[16];
  const uint8_t *recon[4];  // per group: its reconstruction (pitch 16)
};

// The plane coder's record per thread: the last two weights and their lambda powers (a block's
// search alternates between its luma weight and its chroma weight, the same for every q).
struct CoderLocal {
  double weight[2] = {-1, -1}, lambda[2] = {0, 0};
  int next = 0;
};
thread_local CoderLocal t_coder;

}  // namespace

int ZarvoCompGen2CodePlane(const ZarvoCompGen2PlaneJob *job, ZarvoCompGen2PlaneResult *out)
{
  const int groups = job->groups, count = 4 * groups;
  out->finished = true;  // nothing pending until the plane is coded
  // One lookup of the thread's records per call: under MinGW each thread_local access is a call.
  CoderLocal &local = t_coder;
  int held = job->weight == local.weight[0] ? 0 : job->weight == local.weight[1] ? 1 : -1;
  if (held < 0) {
    held = local.next;
    local.next ^= 1;
    local.lambda[held] = 0.134 * std::pow(job->weight, 1.573);
    local.weight[held] = job->weight;
  }
  const double lambda = local.lambda[held];
  const double step = StepUp(job->q), inv = StepDown(job->q);
  const float *acScale = T().scale[job->kind][groups == 1 ? 1 : 0];
  const ZarvoCompGen2QuantiseFn quantise = job->dsp ? job->dsp->quantise : ZarvoCompGen2QuantiseGroup;
  const ZarvoCompGen2TrellisFn trellisOf = job->dsp ? job->dsp->trellis : ZarvoCompGen2TrellisPair;

  // DC part: the values are the same for every q of a search.
  ZarvoCompGen2SearchMemo *const memo = job->memo;
  int32_t ownDc[16];
  int32_t *const dcValues = memo ? memo->dcValues : ownDc;
  if (!memo || !memo->dcReady) {
    if (!ZarvoCompGen2DcValues(dcValues, job->coef, count)) return 0;
    if (memo) memo->dcReady = 1;
  }
  ZarvoCompGen2DcJob dj;
  dj.values = dcValues;
  dj.count = count;
  dj.neighbours = job->dcNeighbours;
  const bool intra = job->kind == ZG2C_KIND_INTRA;
  if (!intra) {
    dj.neighbours.hasLeft = dj.neighbours.hasAbove = false;
  }
  dj.base = intra ? 1024 : 0;
  dj.lo = intra ? 0 : -2047;
  dj.hi = 2047;
  dj.alwaysCoded = intra && !dj.neighbours.hasLeft && !dj.neighbours.hasAbove;
  dj.weight = lambda;
  dj.flagged = job->blockFlagged;
  dj.q = job->q;
  ZarvoCompGen2DcResult dc;
  // The pass without residuals codes nothing that depends on q (unless every value is coded):
  // a block's search makes it once.
  if (memo && !dj.alwaysCoded) {
    if (!memo->uncodedReady) {
      if (!ZarvoCompGen2CodeDcPass(&dj, 0, &memo->uncoded)) return 0;
      memo->uncodedReady = 1;
    }
    // Every q below 8 codes the DC values at the step of 8: the search's earlier pass serves.
    const int dcStep = std::max(dj.q, 8);
    if (memo->codedStep != dcStep) {
      if (!ZarvoCompGen2CodeDcPass(&dj, 1, &memo->coded)) return 0;
      memo->codedStep = dcStep;
    }
    dc = memo->coded.cost < memo->uncoded.cost ? memo->coded : memo->uncoded;
  } else if (!ZarvoCompGen2CodeDc(&dj, &dc)) {
    return 0;
  }

  // AC part: both run sets, each with its own levels, reconstruction and plane cost.
  SetState sets[2];
  for (int s = 0; s < 2; s++) {
    SetState &st = sets[s];
    st.cost = 0;
    st.distortion = 0;
    st.bits = 0;
    st.pattern = 0;
    // Kept masks and last positions are written only for the blocks the pattern marks.
  }
  // Per group its rounded levels and the reconstructions the sets may take, in the result: they
  // stay until the cheaper set is known, and a search's q until it is kept.
  int32_t(*const levelsOf)[4][64] = reinterpret_cast<int32_t(*)[4][64]>(out->levels);
  uint8_t(*const codedOf)[2][16 * 16] = out->coded;
  alignas(16) uint8_t ownPlain[4][16 * 16];
  for (int g = 0; g < groups; g++) {
    if (job->stop && groups > 1) {
      // Distortions and bits only grow with further groups (and the pattern bits).
      double partial[2];
      for (int s = 0; s < 2; s++)
        partial[s] = (job->stopDistortion + sets[s].distortion) * job->stopLambda +
                     (job->stopBits + dc.bits + sets[s].bits);
      if (partial[0] > job->stopBound && partial[1] > job->stopBound) {
        const int s = partial[1] < partial[0] ? 1 : 0;
        out->distortion = sets[s].distortion;
        out->bits = dc.bits + sets[s].bits;
        return 2;
      }
    }
    const bool flagged = job->groupFlagged[g] != 0;
    const double f = flagged ? kZarvoCompGen2Transparent : 1.0;
    const double B = job->weight * f, L = lambda * f;
    const bool inside = job->groupX[g] < job->realWidth && job->groupY[g] < job->realHeight;
    int32_t(*const levels)[64] = levelsOf[g];
    alignas(16) double own[4][64];
    uint64_t nonZero[4];
    ZarvoCompGen2ScaledGroup *const sg = memo ? &memo->scaled[g] : nullptr;
    double(*scaled)[64] = memo ? sg->v : own;
    if (memo) {
      if (!memo->ready[g]) {
        // A search's first q only scales: its levels come from the kept values as every q's.
        ZarvoCompGen2ScaleMeasure(scaled, sg->magnitude, sg->peak, &job->coef[g], acScale);
        memo->ready[g] = 1;
      }
      for (int k = 0; k < 4; k++) {
        // Every magnitude is at most the peak, and the product and the rounding keep that order:
        // a peak that rounds to 0 leaves the whole block without levels (the trellis reads the
        // levels only where the mask has bits).
        const double top = sg->peak[k] * inv;
        if (top >= 0 && top + 0.5 < 1.0)
          nonZero[k] = 0;
        else
          ZarvoCompGen2QuantiseAt(levels[k], &nonZero[k], scaled[k], sg->magnitude[k], step, inv);
      }
    } else {
      quantise(levels, scaled, nonZero, &job->coef[g], acScale, inv);
    }
    // The candidates do not depend on the run set. A block without levels has only position 0,
    // which neither set codes: it needs no trellis.
    // Nor does a block whose levels cannot pay for their bits in either set.
    ZarvoCompGen2Candidates trellis[4];
    bool walk[4];
    for (int k = 0; k < 4; k++) {
      walk[k] = false;
      if (!nonZero[k]) continue;
      const bool out8 = job->groupX[g] + (k & 1) * 8 >= job->realWidth ||
                        job->groupY[g] + (k >> 1) * 8 >= job->realHeight;
      walk[k] = ZarvoCompGen2SetupCandidates(&trellis[k], levels[k], scaled[k], nonZero[k], step, L, out8,
                                             job->runCosts);
    }
    const int32_t *dcv = dc.value + 4 * g;
    alignas(16) int16_t coef[4 * 64];
    // The reconstructions are functions of the coded levels alone: the one without AC serves
    // both sets, and the second set reuses the first's when it chose the same levels.
    uint8_t *const own16 = ownPlain[g];
    uint8_t(*const coded)[16 * 16] = codedOf[g];
    const uint8_t *plain = own16;
    float plainDist = 0, codedDist[2] = {};
    bool havePlain = false, haveCoded[2] = {};
    int top[2][4];
    uint64_t kept[2][4];
    auto Plain = [&] {
      if (havePlain) return;
      havePlain = true;
      int slot = 0;
      if (memo) {
        for (int e = 0; e < memo->plainReady[g]; e++)
          if (!memcmp(memo->plainDc[g][e], dcv, sizeof(memo->plainDc[g][e]))) {
            plain = memo->plain[g][e];
            plainDist = memo->plainDistortion[g][e];
            return;
          }
        slot = memo->plainNext[g];
        memo->plainNext[g] = uint8_t((slot + 1) % kZarvoCompGen2PlainKept);
      }
      uint8_t *to = memo ? memo->plain[g][slot] : own16;
      plainDist = job->recon(job->reconContext, g, coef, dcv, 0, to, 16);
      plain = to;
      if (memo) {
        memcpy(memo->plainDc[g][slot], dcv, sizeof(memo->plainDc[g][slot]));
        memo->plainDistortion[g][slot] = plainDist;
        memo->plainReady[g] = uint8_t(std::max<int>(memo->plainReady[g], slot + 1));
      }
    };
    // Each set codes the rounded levels at the positions it keeps.
    for (int k = 0; k < 4; k++) {
      int topPair[2] = {0, 0};
      uint64_t keptPair[2] = {0, 0};
      if (walk[k])
        (trellis[k].n == 2 ? ZarvoCompGen2TrellisOne : trellisOf)(&trellis[k], job->runCosts, topPair,
                                                                  keptPair);
      for (int s = 0; s < 2; s++) {
        top[s][k] = topPair[s];
        kept[s][k] = keptPair[s];
      }
    }
    for (int s = 0; s < 2; s++) {
      SetState &st = sets[s];
      int groupBits = 0, highest = 0;
      for (int k = 0; k < 4; k++) highest = std::max(highest, top[s][k]);
      bool any = highest > 0;
      const bool onlyLow = highest <= 2;
      if (flagged || !inside) any = false;
      double groupCost = 0, groupDist = 0;
      if (any) {
        for (int k = 0; k < 4; k++)
          if (top[s][k]) groupBits += LevelsBitsOf(levels[k], kept[s][k], s, job->runCosts);
        const uint8_t *levelsRecon = coded[s];
        // Both sets keep levels of the same quantiser: equal masks mean equal levels.
        if (s == 1 && haveCoded[0] && !memcmp(kept[0], kept[1], sizeof(kept[0]))) {
          levelsRecon = coded[0];
          codedDist[1] = codedDist[0];
        } else {
          const uint32_t last = Dequantise(job, levels, kept[s], coef);
          codedDist[s] = job->recon(job->reconContext, g, coef, dcv, last, coded[s], 16);
          haveCoded[s] = true;
        }
        const float dv = codedDist[s];
        const double V = dv * B + groupBits;
        double G = 1e300;
        float dg = 0;
        if (onlyLow) {
          Plain();
          dg = plainDist;
          G = dg * B;
        }
        if (V > G) {
          any = false;
          st.recon[g] = plain;
          groupCost = G;
          groupDist = dg;
        } else {
          st.recon[g] = levelsRecon;
          groupCost = V;
          groupDist = dv;
        }
      }
      if (!any) {
        groupBits = 0;
        Plain();
        st.recon[g] = plain;
        groupDist = (flagged || !inside) ? 0 : plainDist;
        groupCost = groupDist * B;
      } else {
        for (int k = 0; k < 4; k++) {
          if (!top[s][k]) continue;
          st.kept[4 * g + k] = kept[s][k];
          st.last[4 * g + k] = uint8_t(top[s][k]);
          st.pattern |= 1u << (4 * g + k);
        }
      }
      st.cost += groupCost;
      st.distortion += groupDist;
      st.bits += groupBits;
    }
  }
  const int s = sets[1].cost < sets[0].cost ? 1 : 0;
  const SetState &st = sets[s];
  out->set = s;
  out->pattern = st.pattern | (s && st.pattern ? st.pattern << 16 : 0);
  out->dc = dc;
  out->groups = groups;
  // Of the blocks the pattern codes (the others' entries are left over).
  memcpy(out->kept, st.kept, sizeof(out->kept));
  memcpy(out->lastOf, st.last, sizeof(out->lastOf));
  for (int g = 0; g < groups; g++) out->pending[g] = st.recon[g];
  out->finished = false;
  // Without a memo the reconstructions may be this call's own: complete the result now.
  if (!memo) ZarvoCompGen2FinishPlane(out);
  out->distortion = st.distortion;
  // Head bits: pattern (by writing it into scratch, unless the memo knows it) and DC part.
  auto patternBitsOf = [&] {
    uint32_t scratch[64];
    ZarvoBitWriter w;
    ZarvoBitWriterInit(&w, scratch, 64);
    return groups == 4 ? ZarvoCompGen2WritePattern16(&w, out->pattern, job->patternContext)
                       : ZarvoCompGen2WritePattern4(&w, out->pattern, job->patternContext);
  };
  int patternBits = -1;
  if (memo) {
    for (int e = 0; e < 4; e++)
      if (memo->patternBits[e] >= 0 && memo->patternKey[e][0] == out->pattern &&
          memo->patternKey[e][1] == job->patternContext)
        patternBits = memo->patternBits[e];
    if (patternBits < 0) {
      patternBits = patternBitsOf();
      const int e = memo->patternNext;
      memo->patternNext = uint8_t((e + 1) & 3);
      memo->patternKey[e][0] = out->pattern;
      memo->patternKey[e][1] = job->patternContext;
      memo->patternBits[e] = int8_t(patternBits);
    }
  } else {
    patternBits = patternBitsOf();
  }
  out->headBits = patternBits + dc.bits;
  out->bits = out->headBits + st.bits;
  return 1;
}

void ZarvoCompGen2FinishPlane(ZarvoCompGen2PlaneResult *r)
{
  if (r->finished) return;
  r->finished = true;
  const int count = 4 * r->groups, reconPitch = r->groups == 1 ? 16 : 32;
  // The levels the chosen set codes; every other position 0.
  for (int i = 0; i < 16; i++) r->last[i] = r->pattern >> i & 1 ? r->lastOf[i] : 0;
  for (int i = 0; i < count; i++) {
    int32_t *to = r->levels[i];
    if (!(r->pattern >> i & 1)) continue;
    int32_t held[64];
    int n = 0;
    for (uint64_t m = r->kept[i]; m; m &= m - 1) held[n++] = to[__builtin_ctzll(m)];
    memset(to, 0, sizeof(r->levels[i]));
    n = 0;
    for (uint64_t m = r->kept[i]; m; m &= m - 1) to[__builtin_ctzll(m)] = held[n++];
  }
  for (int g = 0; g < r->groups; g++)
    ZarvoCompGen2Copy16(r->recon + (g >> 1) * 16 * reconPitch + (g & 1) * 16, r->pending[g], reconPitch, 16);
}

void ZarvoCompGen2WritePlane(ZarvoBitWriter *w, const ZarvoCompGen2PlaneJob *job,
                             const ZarvoCompGen2PlaneResult *r)
{
  const int count = 4 * job->groups;
  if (job->groups == 4)
    ZarvoCompGen2WritePattern16(w, r->pattern, job->patternContext);
  else
    ZarvoCompGen2WritePattern4(w, r->pattern, job->patternContext);
  ZarvoCompGen2WriteDc(w, &r->dc, count);
  for (int i = 0; i < count; i++)
    if (r->pattern >> i & 1) ZarvoCompGen2WriteLevels(w, r->levels[i], r->set);
}

const uint8_t ZarvoCompGen2Zigzag[64] = {
#define Z8(i) T().zigzag[i], T().zigzag[i + 1], T().zigzag[i + 2], T().zigzag[i + 3], \
              T().zigzag[i + 4], T().zigzag[i + 5], T().zigzag[i + 6], T().zigzag[i + 7]
    Z8(0), Z8(8), Z8(16), Z8(24), Z8(32), Z8(40), Z8(48), Z8(56)
#undef Z8
};
