// Generation-2 encoder: forward transform, cost kernels, rate model, coefficient coding, frame word
// and layout. The frame encoder and the compression context call in through these declarations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "zarvocomp/bits.h"

// ---- Forward transform ----

// Four 8x8 blocks of a 16x16 area, interleaved: c[i][k] is sample (or coefficient) i of block k
// (0 top left, 1 top right, 2 bottom left, 3 bottom right); i = row x 8 + column before the
// transform, vertical frequency x 8 + horizontal frequency after it.
struct alignas(16) ZarvoCompGen2Group {
  float c[64][4];
};

// Rows of the 1-D transform (y = M x).
extern const double ZarvoCompGen2FdctRows[8][8];
// Normalisation factor c_i x c_j of the orthonormal transform, by coefficient index.
extern const float ZarvoCompGen2FdctScale[64];

void ZarvoCompGen2LoadGroup(ZarvoCompGen2Group *g, const uint8_t *src, int32_t pitch);
// source - prediction.
void ZarvoCompGen2LoadDifference(ZarvoCompGen2Group *g, const uint8_t *pred, const uint8_t *src,
                                 int32_t predPitch, int32_t srcPitch);
// Unnormalised 2-D transform in place: columns, then rows.
void ZarvoCompGen2Fdct8x8x4(ZarvoCompGen2Group *g);
void ZarvoCompGen2ScaleGroup(ZarvoCompGen2Group *g);
// Load, transform and normalise in one call.
void ZarvoCompGen2TransformArea(ZarvoCompGen2Group *g, const uint8_t *src, int32_t pitch);

void ZarvoCompGen2Copy16(uint8_t *dst, const uint8_t *src, int32_t dstPitch, int32_t srcPitch);
void ZarvoCompGen2Copy16Rows(uint8_t *dst, const uint8_t *src, int32_t dstPitch, int32_t srcPitch);
void ZarvoCompGen2Copy32(uint8_t *dst, const uint8_t *src, int32_t dstPitch, int32_t srcPitch);

// ---- Cost kernels ----

// SAD of two 16x16 areas.
typedef uint32_t (*ZarvoCompSad16Fn)(const uint8_t *a, int32_t pitchA, const uint8_t *b,
                                     int32_t pitchB);
// Sum of the absolute coefficients of the unnormalised 8x8 Hadamard transform of a - b.
typedef uint32_t (*ZarvoCompHadamardFn)(const uint8_t *a, int32_t pitchA, const uint8_t *b,
                                        int32_t pitchB);
// Activities of the four 8x8 areas of a 16x16 area (raster order): each one's Hadamard cost
// against zero less the sum of its samples.
typedef void (*ZarvoCompActivity16Fn)(int32_t out[4], const uint8_t *src, int32_t pitch);
// SAD of a 16x16 candidate against the source with both masked (maskTop for rows 0-7, maskBottom
// for rows 8-15, 16 bytes each, 0xFF keeps a sample) and a difference of exactly 1 forgiven where
// at least two of its four in-area neighbours match exactly; *maxOut receives the largest
// difference counted.
typedef uint32_t (*ZarvoCompMaskedSadFn)(uint32_t *maxOut, const uint8_t *cand, int32_t candPitch,
                                         const uint8_t *src, int32_t srcPitch,
                                         const uint8_t *maskTop, const uint8_t *maskBottom);

// Quantiser of a group's four 8x8 transforms at one step: per scan position p = 1..63 and block
// k, scaled = coefficient x w[raster], level = scaled x inv clamped to +-1025 and rounded half
// away from zero; position 0 is 0; nonZero[k] has bit p set where block k has a level.
typedef void (*ZarvoCompGen2QuantiseFn)(int32_t levels[4][64], double scaled[4][64],
                                        uint64_t nonZero[4], const ZarvoCompGen2Group *g,
                                        const float *w, double inv);
// The same levels and mask of one block from scaled values a quantiser call has already made
// (they do not depend on the step): level = scaled x inv clamped and rounded as above; position
// 0 is 0.
typedef void (*ZarvoCompGen2LevelsFn)(int32_t levels[64], uint64_t *nonZero, const double scaled[64],
                                      double inv);
// SAD of two 8x8 areas.
typedef uint32_t (*ZarvoCompSad8Fn)(const uint8_t *a, int32_t pitchA, const uint8_t *b,
                                    int32_t pitchB);

// Both run sets' trellises over a block's candidates (ZarvoCompGen2Candidates): kept[s] receives
// the positions set s codes (0 when it leaves the block uncoded), top[s] the highest of them (0
// none).
struct ZarvoCompGen2Candidates;
struct ZarvoCompGen2RunCosts;
typedef void (*ZarvoCompGen2TrellisFn)(const ZarvoCompGen2Candidates *t,
                                       const ZarvoCompGen2RunCosts *costs, int top[2],
                                       uint64_t kept[2]);
// SAD of an 8x8 source area against the decoder's 8x8 quarter-pel prediction from ref (the
// sample at the prediction's whole position) at one fraction (fx, fy).
typedef uint32_t (*ZarvoCompChromaSadFn)(const uint8_t *src, int32_t srcPitch, const uint8_t *ref,
                                         int32_t refPitch);
// Fills chromaSad-like tables from a kernel template K<fx, fy>::Run, entry fx x 4 + fy.
template <template <int, int> class K, int... I>
void ZarvoCompGen2FillChromaSad(ZarvoCompChromaSadFn *table, std::integer_sequence<int, I...>)
{
  ((table[I] = K<I / 4, I % 4>::Run), ...);
}

struct ZarvoCompGen2CostDsp {
  ZarvoCompSad16Fn sad16;
  ZarvoCompSad8Fn sad8;
  ZarvoCompChromaSadFn chromaSad[16];
  ZarvoCompHadamardFn hadamard;
  ZarvoCompHadamardFn hadamard16;  // the four 8x8 costs of a 16x16 area, summed
  ZarvoCompActivity16Fn activity16;
  ZarvoCompMaskedSadFn maskedSad;
  ZarvoCompGen2QuantiseFn quantise;
  ZarvoCompGen2LevelsFn levels;
  ZarvoCompGen2TrellisFn trellis;
};

// Plain versions first, then what the feature word (ZCPU_*) allows.
void ZarvoCompGen2CostDspInit(ZarvoCompGen2CostDsp *dsp, uint32_t features);
void ZarvoCompGen2CostInitPlain(ZarvoCompGen2CostDsp *dsp);
void ZarvoCompGen2CostInitSse2(ZarvoCompGen2CostDsp *dsp);
void ZarvoCompGen2CostInitSsse3(ZarvoCompGen2CostDsp *dsp);
uint32_t ZarvoCompGen2Hadamard(const uint8_t *a, int32_t pitchA, const uint8_t *b, int32_t pitchB);
uint32_t ZarvoCompGen2HadamardSsse3(const uint8_t *a, int32_t pitchA, const uint8_t *b,
                                    int32_t pitchB);
void ZarvoCompGen2QuantiseGroup(int32_t levels[4][64], double scaled[4][64], uint64_t nonZero[4],
                                const ZarvoCompGen2Group *g, const float *w, double inv);
void ZarvoCompGen2QuantiseScaled(int32_t levels[64], uint64_t *nonZero, const double scaled[64],
                                 double inv);
// A block's magnitudes |scaled| as floats (ZarvoCompGen2Magnitudes, which returns the largest
// magnitude as a double, NaN when a value is NaN) let a later step find the positions that can
// have a level without rounding all 63: ZarvoCompGen2QuantiseAt rounds only those (the plain
// quantiser's formula) and gives ZarvoCompGen2QuantiseScaled's mask; the levels stand at the
// mask's positions only.
double ZarvoCompGen2Magnitudes(float magnitude[64], const double scaled[64]);
void ZarvoCompGen2QuantiseAt(int32_t levels[64], uint64_t *nonZero, const double scaled[64],
                             const float magnitude[64], double step, double inv);
// The scaled values of a group (ZarvoCompGen2QuantiseFn's, without levels) with each block's
// ZarvoCompGen2Magnitudes and its result (peak) in one pass.
void ZarvoCompGen2ScaleMeasure(double scaled[4][64], float magnitude[4][64], double peak[4],
                               const ZarvoCompGen2Group *g, const float *w);

// Motion-search kernels by size class (0 16x16, 1 32x32, 2 32x16, 3 below the picture). Luma
// kernels read the prediction at half-pel position (x, y) from the reference (even, even) or the
// horizontal, vertical or diagonal half-pel plane; chroma kernels compensate at quarter-pel (x, y).
// bound (may be null): the search's running cost base, the weight of this sum and the best cost so
// far. A kernel of several pieces may stop once base + partial x scale >= best and return the
// partial sum: the whole sum is never smaller, so the candidate loses either way.
struct ZarvoCompGen2Bound {
  double base, scale, best;
};
inline bool ZarvoCompGen2Beyond(const ZarvoCompGen2Bound *b, float partial)
{
  return b && b->base + double(partial) * b->scale >= b->best;
}
typedef float (*ZarvoCompLumaCostFn)(const ZarvoCompGen2CostDsp *dsp, const uint8_t *src,
                                     const uint8_t *const halfPel[3], const uint8_t *ref, int32_t x,
                                     int32_t y, int32_t pitch, const ZarvoCompGen2Bound *bound);
typedef float (*ZarvoCompChromaCostFn)(const ZarvoCompGen2CostDsp *dsp, const uint8_t *src,
                                       const uint8_t *ref, int32_t x, int32_t y, int32_t pitch,
                                       const ZarvoCompGen2Bound *bound);
// Prediction of a luma area at half-pel (x, y): the plane the parities choose (the reference when
// both are even, else the horizontal, vertical or diagonal half-pel plane) at pixel (x / 2, y / 2).
inline const uint8_t *ZarvoCompGen2SelectHalfPelPlane(const uint8_t *const halfPel[3], const uint8_t *ref,
                                                      int32_t x, int32_t y, int32_t pitch)
{
  const int parity = (x & 1) | (y & 1) << 1;
  const uint8_t *plane = parity == 0 ? ref : halfPel[parity - 1];
  return plane + (y >> 1) * pitch + (x >> 1);
}
// Whole-pel luma kernels of the SSE2 level by size class (16x16, 32x32, 32x16): the SAD by 16x16
// quarters, the bound tested after each half of a quarter but the last.
extern const ZarvoCompLumaCostFn ZarvoCompGen2WholePelSse2[3];
// Chroma kernels of the SSE2 level by size class (null: the plain table's wrapper of the piece
// kernels): the pieces of a row side by side, the bound tested after each piece but the last.
extern const ZarvoCompChromaCostFn ZarvoCompGen2ChromaSse2[3];
// Half-pel luma kernels of the SSE2 and SSSE3 levels by size class: the Hadamard cost with the
// bound tested after each half of a quarter but the last.
extern const ZarvoCompLumaCostFn ZarvoCompGen2HalfPelSse2[3];
extern const ZarvoCompLumaCostFn ZarvoCompGen2HalfPelSsse3[3];
// The 8x8 chroma SADs of the 16x16 class in both chroma planes (Cr, Cb: sources at the area and
// references, one pitch) at quarter-pel (x, y), sums[0] Cr and sums[1] Cb: each equals that
// plane's chroma[0] kernel without a bound. The kernels read the sources from `rows`, filled by
// ZarvoCompGen2PairSourceRows once the sources are set.
struct ZarvoCompGen2ChromaPlanes {
  const uint8_t *src[2];
  const uint8_t *ref[2];
  int32_t pitch;
  alignas(16) uint8_t rows[8][16];  // row r of the Cr source, then of the Cb source
};
inline void ZarvoCompGen2PairSourceRows(ZarvoCompGen2ChromaPlanes *c)
{
  for (int r = 0; r < 8; r++)
    for (int k = 0; k < 2; k++) memcpy(c->rows[r] + 8 * k, c->src[k] + r * c->pitch, 8);
}
typedef void (*ZarvoCompChromaPairFn)(const ZarvoCompGen2ChromaPlanes *planes, int32_t x, int32_t y,
                                      uint32_t sums[2]);
extern const ZarvoCompChromaPairFn ZarvoCompGen2ChromaPairSse2;
// The half-pel stage's source area transformed once per search: each 8x8 area's Hadamard
// coefficients before the absolute values (the transform is linear and exact in 16 bits for
// samples and for their differences, so a candidate's coefficients are the source's less its
// prediction's). Areas by quarters in raster order, then upper and lower half, left and right;
// the coefficient order is the kernel's own. The whole-pel stage's packed kernels read the
// source area's rows from `rows` instead (ZarvoCompGen2PackSourceRows).
struct ZarvoCompGen2SourceTransform {
  alignas(16) int16_t coef[16][64];
  alignas(16) uint8_t rows[32][32];
};
// Copies the (width x height, at most 32 x 32, width a multiple of 16) source area at src into
// t's rows, 16 bytes at a time.
inline void ZarvoCompGen2PackSourceRows(ZarvoCompGen2SourceTransform *t, const uint8_t *src, int32_t pitch,
                                        int32_t width, int32_t height)
{
  for (int32_t r = 0; r < height; r++)
    for (int32_t c = 0; c < width; c += 16) memcpy(t->rows[r] + c, src + r * pitch + c, 16);
}
typedef void (*ZarvoCompSourceTransformFn)(ZarvoCompGen2SourceTransform *t, const uint8_t *src, int32_t pitch,
                                           int quarters);
// A half-pel luma kernel against a transformed source: equal to the class's halfPel kernel on the
// source it was made from (the same sums, bound tests and partial results).
typedef float (*ZarvoCompTransformedCostFn)(const ZarvoCompGen2SourceTransform *t, const uint8_t *const halfPel[3],
                                            const uint8_t *ref, int32_t x, int32_t y, int32_t pitch,
                                            const ZarvoCompGen2Bound *bound);
// Whole-pel luma kernels of the SSE2 level against the packed source rows: equal to the class's
// wholePel kernel on the source the rows were packed from.
extern const ZarvoCompTransformedCostFn ZarvoCompGen2WholePelPackedSse2[3];
extern const ZarvoCompSourceTransformFn ZarvoCompGen2SourceTransformSsse3;
extern const ZarvoCompTransformedCostFn ZarvoCompGen2HalfPelTransformedSsse3[3];
struct ZarvoCompGen2Kernels {
  ZarvoCompGen2CostDsp dsp;
  ZarvoCompLumaCostFn halfPel[4];
  ZarvoCompLumaCostFn wholePel[4];
  ZarvoCompChromaCostFn chroma[4];
  ZarvoCompChromaPairFn chromaPair;  // null: the 16x16 class measures the planes one at a time
  // null: the half-pel stage measures with halfPel against the source itself (class 3 always).
  ZarvoCompSourceTransformFn sourceTransform;
  ZarvoCompTransformedCostFn halfPelTransformed[4];
  ZarvoCompTransformedCostFn wholePelPacked[4];  // null: wholePel against the source itself
};
// Fills the table for the processor feature word; the Hadamard slot is the SSSE3 kernel when the
// word has ZCPU_SSSE3.
void ZarvoCompGen2SelectKernels(ZarvoCompGen2Kernels *k, uint32_t features);

// 0.125 x the four 8x8 Hadamard costs of two 16x16 areas.
float ZarvoCompGen2Hadamard16(const ZarvoCompGen2CostDsp *dsp, const uint8_t *a, int32_t pitchA,
                              const uint8_t *b, int32_t pitchB);
// Activity of one 8x8 area: the sum of its absolute AC Hadamard coefficients.
int32_t ZarvoCompGen2Activity8(const ZarvoCompGen2CostDsp *dsp, const uint8_t *src, int32_t pitch);
// Activities of the (cols x rows) 8x8 areas of a plane region, raster order.
void ZarvoCompGen2Activity(const ZarvoCompGen2CostDsp *dsp, int32_t *out, const uint8_t *src,
                           int32_t pitch, int cols, int rows);

// Masks of the perceptual distortion, 16 bytes each.
enum { ZG2M_ALL = 0, ZG2M_LEFT_CLEARED = 1, ZG2M_RIGHT_CLEARED = 2, ZG2M_CLEARED = 3 };
extern const uint8_t ZarvoCompGen2Masks[4][16];
// Mask index of one 16-wide row half from two quarter flags (left, right).
inline int ZarvoCompGen2MaskFor(bool leftFlagged, bool rightFlagged)
{
  return (leftFlagged ? ZG2M_LEFT_CLEARED : 0) | (rightFlagged ? ZG2M_RIGHT_CLEARED : 0);
}
// Perceptual distortion of a 16x16 candidate against the source area: masked SAD with tolerance
// plus the largest difference, plus the change of texture activity when the SAD is 200 or more.
// srcActivity: the source's four 8x8 activities (raster order inside the area).
float ZarvoCompGen2DistortionArea(const ZarvoCompGen2CostDsp *dsp, const uint8_t *cand,
                                  int32_t candPitch, const uint8_t *src, int32_t srcPitch,
                                  const int32_t srcActivity[4], int maskTop, int maskBottom);
// The same from the candidate's masked SAD and largest difference (the mask kernel's) and, read
// only when the SAD is 200 or more, its own four 8x8 activities. The texture term is never
// negative, so float(sad + mx) is never above the distortion.
float ZarvoCompGen2DistortionOf(uint32_t sad, uint32_t mx, const int32_t candActivity[4],
                                const int32_t srcActivity[4]);

// ---- Rate model ----

// Chooses the quality of each encoding pass by a root search of log2(bytes) = log2(target) over
// the exponent log2(quality).
struct ZarvoCompRateModel {
  double interFloor, keyFloor;  // log2 of the smallest inter and key frame in bytes
  int32_t kind;                 // 0 inter, 1 key
  double target;                // log2 of the target bytes
  double points[64][3];         // exponent, log2 bytes, distortion
  int32_t count, state;
  double exponent;
  double lo, hi, c, x;
  double fLo, fHi, fC, fX;
  double last, slope;  // carried from frame to frame
};
static_assert(sizeof(ZarvoCompRateModel) == 1664, "rate model record");

// Floors in bytes of a frame geometry (slices, block columns and rows).
void ZarvoCompGen2RateFloors(int slices, int columns, int rows, bool alpha, bool hdr,
                             uint32_t *interBytes, uint32_t *keyBytes);
ZarvoCompRateModel *ZarvoCompRateModelCreate(uint32_t interFloorBytes, uint32_t keyFloorBytes);
void ZarvoCompRateModelFree(ZarvoCompRateModel *m);
void ZarvoCompRateModelReset(ZarvoCompRateModel *m, int key, int32_t targetBytes);
double ZarvoCompRateModelQuality(const ZarvoCompRateModel *m);
// Returns 1 to go on, 0 when no further pass can help.
int ZarvoCompRateModelAddPoint(ZarvoCompRateModel *m, double quality, int32_t bytes,
                               double distortion);

// ---- Quantisation and coefficient coding ----

#include "zarvo/gen2/gen2_syntax.h"

enum { ZG2C_KIND_INTRA = 0, ZG2C_KIND_RESIDUAL = 1 };
// Factor that makes the distortion of a transparent or outside area count almost nothing.
constexpr double kZarvoCompGen2Transparent = 1.168718507388311e-11;

// AC quantiser scale by kind, plane class (0 luma kind, 1 chroma) and raster index of the forward
// transform (vertical frequency x 8 + horizontal frequency).
float ZarvoCompGen2AcScale(int kind, int chroma, int raster);
// Raster index of scan position p (the JPEG zig-zag order).
extern const uint8_t ZarvoCompGen2Zigzag[64];

// Bit lengths of the run codes of both sets: runs 0..63 (11..63 escaped), 64 end of block, 65
// seven levels.
struct ZarvoCompGen2RunCosts {
  uint8_t bits[2][66];
  alignas(16) double pair[66][2];  // the same lengths, both sets side by side
  // Of both sets: the least bits a coded level brings (its level code, and its run code or a
  // seventh of the seven-level code) and the end-of-block code's length.
  double levelFloor, endFloor;
};
// Trellis candidates of one 8x8 block, from the highest scan position down; the last is position
// 0 (no level, no bits). above[c]: the drop costs of the candidates before c summed in that order
// (above[n - 1], the cost of coding nothing), twice; reach[c]: the last candidate before c whose
// class is above 1 (a walk up from c stops there), 0 when none.
struct ZarvoCompGen2Candidates {
  int n;
  int32_t pos[64], cls[64], levelBits[64], reach[64];
  alignas(16) double above[65][2];
};
// The candidates of one block from its scaled values and their levels (nonZero: the positions
// with a level) at quantiser step `step` and trellis weight lambda; outside: the block lies
// beyond the picture (dropping a level costs nothing). Returns whether the trellis needs to run:
// false when no choice of either run set can cost less than coding nothing, so both sets leave
// the block uncoded (the candidates are then not filled in). ZarvoCompGen2FillCandidates fills
// them whatever the answer.
bool ZarvoCompGen2SetupCandidates(ZarvoCompGen2Candidates *t, const int32_t *levels,
                                  const double *scaled, uint64_t nonZero, double step,
                                  double lambda, bool outside, const ZarvoCompGen2RunCosts *costs);
void ZarvoCompGen2FillCandidates(ZarvoCompGen2Candidates *t, const int32_t *levels,
                                 const double *scaled, uint64_t nonZero, double step,
                                 double lambda, bool outside, const ZarvoCompGen2RunCosts *costs);
void ZarvoCompGen2TrellisPair(const ZarvoCompGen2Candidates *t, const ZarvoCompGen2RunCosts *costs,
                              int top[2], uint64_t kept[2]);
void ZarvoCompGen2TrellisPairSse2(const ZarvoCompGen2Candidates *t,
                                  const ZarvoCompGen2RunCosts *costs, int top[2], uint64_t kept[2]);
// The same choices for a block of one level (n == 2), without the general walk.
void ZarvoCompGen2TrellisOne(const ZarvoCompGen2Candidates *t, const ZarvoCompGen2RunCosts *costs,
                             int top[2], uint64_t kept[2]);
void ZarvoCompGen2InitRunCosts(ZarvoCompGen2RunCosts *costs);
// Bits of the level code of magnitude m >= 1 with its sign, and of the DC code of t.
int ZarvoCompGen2LevelBits(int32_t m);
int ZarvoCompGen2DcBits(int32_t t);
void ZarvoCompGen2WriteDcValue(ZarvoBitWriter *w, int32_t t);
// AC levels of one 8x8 block by scan position (1..63, at least one non-zero), with the given run
// set; the seven-level code wherever the next seven positions are all coded. Returns the bits.
int ZarvoCompGen2WriteLevels(ZarvoBitWriter *w, const int32_t *levels, int set);
int ZarvoCompGen2LevelsBits(const int32_t *levels, int set, const ZarvoCompGen2RunCosts *costs);
int ZarvoCompGen2WritePattern16(ZarvoBitWriter *w, uint32_t pattern, uint32_t context);
int ZarvoCompGen2WritePattern4(ZarvoBitWriter *w, uint32_t pattern, uint32_t context);

// DC coder of one element. Returns 1 (0 only for values that are not finite).
struct ZarvoCompGen2DcJob {
  const int32_t *values;  // the DC values to code, decoder index order
  int count;              // 16 or 4
  ZarvoGen2DcNeighbours neighbours;
  int32_t base, lo, hi;
  bool alwaysCoded;         // intra without neighbours: the residual flag is always 1
  double weight;            // Λ
  const uint8_t *flagged;   // per 8x8 block: its quarter is flagged (weight ~0)
  int q;
};
struct ZarvoCompGen2DcResult {
  int flag;
  int32_t code[16];   // t per block
  int32_t value[16];  // reconstructed DC values
  int bits;
  double cost;
};
int ZarvoCompGen2CodeDc(const ZarvoCompGen2DcJob *job, ZarvoCompGen2DcResult *out);
// One of its two passes: without residuals (codedPass 0; every value coded all the same when the
// job says so) or with them. The coder keeps the cheaper.
int ZarvoCompGen2CodeDcPass(const ZarvoCompGen2DcJob *job, int codedPass, ZarvoCompGen2DcResult *out);
void ZarvoCompGen2WriteDc(ZarvoBitWriter *w, const ZarvoCompGen2DcResult *dc, int count);

// Reconstruction of one 16x16 group from decoder coefficients (four blocks of 64, index 8u + v,
// DC entries set by the callee from dc; with last 0 no other entry is read, so they need not be
// set) into out; returns its distortion (doubled for chroma).
typedef float (*ZarvoCompGen2ReconFn)(void *context, int group, int16_t *coef, const int32_t *dc,
                                      uint32_t last, uint8_t *out, int32_t outPitch);

// The scaled values (see ZarvoCompGen2QuantiseFn) of one group's four blocks for a quantiser
// search, which depend only on the coefficients and their kind: per block the values, the
// largest magnitude (NaN when one is NaN) and ZarvoCompGen2Magnitudes.
struct ZarvoCompGen2ScaledGroup {
  alignas(16) double v[4][64];
  double peak[4];
  alignas(16) float magnitude[4][64];
};
// Fills one group's scaled values from its transforms (kind ZG2C_KIND_*, chroma: the plane class).
void ZarvoCompGen2ScaleForSearch(ZarvoCompGen2ScaledGroup *out, const ZarvoCompGen2Group *g,
                                 int kind, int chroma);
// The DC values the plane coder codes, from the DC coefficients of `count` blocks (4 per group);
// returns 0 when one of them is not finite.
int ZarvoCompGen2DcValues(int32_t *out, const ZarvoCompGen2Group *coef, int count);

struct ZarvoCompGen2SearchMemo;

struct ZarvoCompGen2PlaneJob {
  int kind;   // ZG2C_KIND_*
  int plane;  // ZG2_PLANE_*
  int groups;  // 4 (Y, alpha, HDR) or 1 (Cr, Cb)
  const ZarvoCompGen2Group *coef;  // normalised transforms of the groups
  double weight;                   // B
  uint8_t groupFlagged[4];
  uint8_t blockFlagged[16];  // per 8x8 block (decoder index order): its quarter is flagged
  // Group g's top-left corner and the plane's real size, for the outside rules.
  int32_t groupX[4], groupY[4], realWidth, realHeight;
  ZarvoGen2DcNeighbours dcNeighbours;
  uint32_t patternContext;
  int q;
  const ZarvoCompGen2RunCosts *runCosts;
  const ZarvoCompGen2CostDsp *dsp;  // kernels; null: the plain ones
  ZarvoCompGen2SearchMemo *memo;  // null: nothing kept from or for other calls
  ZarvoCompGen2ReconFn recon;
  void *reconContext;
  // The block coder's stop rule (when stop is set): once, for both run sets, (stopDistortion +
  // the plane's distortion so far) x stopLambda + stopBits + its bits so far (DC part and AC)
  // exceed stopBound, the plane ends early and the coder returns 2 with those partial sums (of
  // the cheaper set) as the result's distortion and bits.
  int stop;
  double stopBound, stopLambda, stopDistortion;
  int32_t stopBits;
};
struct ZarvoCompGen2PlaneResult {
  int bits;           // pattern + DC part + AC
  int headBits;       // pattern + DC part
  double distortion;  // pixel domain, as the callback measured
  uint32_t pattern;   // bits 0..15 coded blocks, bits 16..31 the same with the second run set
  int set;
  ZarvoCompGen2DcResult dc;
  int32_t levels[16][64];  // by scan position, for the blocks the pattern codes
  uint8_t last[16];
  alignas(16) uint8_t recon[32 * 32];  // pitch 32 (16 for one group)
  // A quantiser search's plane (a job with a memo) leaves levels, last and recon to
  // ZarvoCompGen2FinishPlane, since only the q kept needs them: until then levels holds every
  // rounded level, pending each group's reconstruction (pitch 16: one of coded, or the memo's),
  // kept and lastOf the coded blocks' positions and last positions.
  bool finished = true;
  int groups;
  uint64_t kept[16];
  uint8_t lastOf[16];
  const uint8_t *pending[4];
  alignas(16) uint8_t coded[4][2][16 * 16];  // per group the reconstructions of both run sets
};
// Completes levels and recon of a plane result (nothing when already complete). A search's result
// must be completed before the plane's memo changes, that is before the plane's next q.
void ZarvoCompGen2FinishPlane(ZarvoCompGen2PlaneResult *r);
// What a block's quantiser search keeps of one plane, none of it depending on q. The block coder
// clears it (ZarvoCompGen2ForgetMemo) whenever the plane's coefficients or prediction change.
constexpr int kZarvoCompGen2PlainKept = 4;
struct ZarvoCompGen2SearchMemo {
  // Scaled values per group (scaled[g]: own[g] unless the block coder points them at values
  // made before the search): the first q to reach a group fills them unless ready, the others
  // only round, and skip a block whose largest value rounds to 0.
  uint8_t ready[4];
  ZarvoCompGen2ScaledGroup *scaled;
  ZarvoCompGen2ScaledGroup own[4];
  // Per group the last kZarvoCompGen2PlainKept reconstructions without AC levels (pitch 16) and
  // their distortions, for the DC values each was made from: another q that reconstructs the
  // same DC values reuses it. plainReady: how many are filled; plainNext: the one to replace.
  uint8_t plainReady[4], plainNext[4];
  int32_t plainDc[4][kZarvoCompGen2PlainKept][4];
  float plainDistortion[4][kZarvoCompGen2PlainKept];
  alignas(16) uint8_t plain[4][kZarvoCompGen2PlainKept][16 * 16];
  // The DC coder's pass without residuals (when its values are not always coded), and its pass
  // with residuals for the DC step codedStep (max(q, 8), the only way q enters it; -1 none).
  // The rounded DC values (decoder index order).
  uint8_t dcReady;
  int32_t dcValues[16];
  uint8_t uncodedReady;
  ZarvoCompGen2DcResult uncoded;
  int codedStep;
  ZarvoCompGen2DcResult coded;
  // The plane coder's job but for q (ZarvoCompGen2SearchJob); jobCopies bit k: the scratch's job
  // store k of the plane holds it (only q and the stop rule differ).
  uint8_t jobReady, jobCopies;
  ZarvoCompGen2PlaneJob job;
  // The pattern bits of the last few pattern words and contexts: a function of those alone (the
  // plane fixes the form), so they stay valid from block to block. bits -1: empty.
  uint32_t patternKey[4][2] = {};
  int8_t patternBits[4] = {-1, -1, -1, -1};
  uint8_t patternNext = 0;
};

// Codes one plane at q. Returns 1, 0 when the DC coder failed, or 2 when the job's stop rule
// ended it early.
int ZarvoCompGen2CodePlane(const ZarvoCompGen2PlaneJob *job, ZarvoCompGen2PlaneResult *out);
// Writes a coded plane: pattern against its context, DC part, AC levels.
void ZarvoCompGen2WritePlane(ZarvoBitWriter *w, const ZarvoCompGen2PlaneJob *job,
                             const ZarvoCompGen2PlaneResult *r);

// ---- Encoder state, block list and wavefront ----

#include "foundation/platform/platform.h"
#include "zarvo/zarvo.h"

enum : uint32_t {
  ZG2E_BLOCK_BITS = 57344,  // output bits of one block
  ZG2E_INLINE_BITS = 2048,  // bits a block keeps in its own record
  ZG2E_MODE_LISTED = 255,   // mode after the list is built
  ZG2E_MODE_UNDECIDED = 16,
};

// One 32x32 block of a frame being coded. Written only by the thread that codes it; its left and
// upper neighbours are read only after they are finished.
struct ZarvoCompGen2Block {
  uint32_t x, y;
  double bestCost;
  float bestDistortion;
  int32_t bestBits;
  int32_t headerBits;
  uint8_t mode;
  uint8_t subFlags;  // bit k: quarter k outside the picture or transparent
  uint8_t evaluated;
  uint8_t modeCode;
  uint8_t moveList[4];
  int32_t vectors[4][2];
  int32_t quant[2];          // intra, inter quantiser slots
  uint32_t pattern[5][2];    // per plane and kind: the pattern word the block to the right reads
  int32_t dc[5][16];         // the chosen intra DC values (decoder index order)
  float copyDistortion;      // inter frames: the source analysis's distortion of the copy mode
  float activityFactor;      // the source analysis's divisor of the frame's quality
  float sourceMagnitude;     // ZarvoCompGen2AcMagnitude of the source transforms
  int32_t column;            // block column
  int32_t index;
  int32_t noAbove;           // first block row of a slice
  ZarvoCompGen2Block *above, *below;
  volatile int32_t depend;
  // The source's 8x8 activities by 16x16 area (Cr, Cb: one), each area's four in raster order.
  int32_t activity[5][16];
  const uint8_t *src[5];     // source at the block's position
  uint8_t *recon[5];         // own reconstruction, current set
  const uint8_t *reconOther[5];
  // The source's transforms (Y, alpha, HDR four groups; Cr, Cb one), which an intra search
  // scales at its first q, and the DC values it codes (sourceDcFinite 0: a DC coefficient was
  // not finite), made once a frame by the source analysis for every pass. A third of the scaled
  // values' size: fewer pages for a picture's blocks to touch.
  ZarvoCompGen2Group *sourceTransform[5];
  int32_t sourceDc[5][16];
  uint8_t sourceDcFinite[5];
  // The block's coded bits: its own words when they fit, else its slot of the state's spill
  // area (ZG2E_BLOCK_BITS each), which stays untouched for the many blocks that never need it.
  uint32_t *bits;
  uint32_t *spill;
  uint32_t inlineBits[ZG2E_INLINE_BITS / 32];
};

// The work list of one pass: the ready blocks, the claim counter, the semaphore.
struct ZarvoCompGen2WorkList {
  // The blocks ready to be coded (words 0 .. count - 1, readyLock held to change them), then per
  // block its priority (words blocks .. 2 x blocks - 1): how many blocks at least still follow
  // it in its slice.
  volatile int32_t *queue;
  volatile int32_t claim, readyLock;
  int32_t readyCount;
  int32_t blocks, columns;
  PlatSemaphore ready;
  ZarvoCompGen2Block *list;
  // The block coder, ZarvoCompGen2EncodeBlock with the state as context unless a test replaces
  // it: codes one block on one thread.
  void (*code)(void *context, ZarvoCompGen2Block *block, uint32_t thread);
  void *context;
};

struct ZarvoCompGen2State {
  double quality;
  // Geometry.
  uint32_t width, height;            // real
  uint32_t pitch, lumaHeight;        // padded to 32
  uint32_t chromaWidth, chromaPitch, chromaHeight;
  uint32_t height16, halfHeight16;
  int32_t columns, rows, blocks;
  // Flags and settings.
  int alphaPresent, alphaCoded, constAlpha, transparentWeighting, hdrCoded, key;
  uint8_t constAlphaValue;
  int activityMode;
  uint32_t deblockPreset;  // bits 14-15
  // Slice layout: [1] count, [2] record size, [3..] end rows; first block row of each slice.
  int32_t sliceTable[3 + ZARVO_GEN2_MAX_SLICES];
  int32_t slices;
  int32_t sliceFirstRow[ZARVO_GEN2_MAX_SLICES];
  ZarvoSliceJobs jobs;  // reconstruction's slice-job record
  uint8_t *sliceRecords;
  // Rate search.
  double bestDistortion;
  int32_t bestBytes;
  int promoted;
  ZarvoCompRateModel *rate;
  ZarvoCompGen2Kernels kernels;
  ZarvoCompGen2RunCosts runCosts;
  // Own reconstruction (two sets) and the coding buffers (set 0 source, set 1 reference).
  ZarvoFrameBuffers own, coding;
  const uint8_t *source[ZPLANE_COUNT];
  const uint8_t *reference[ZPLANE_COUNT];
  uint8_t *halfPel[3][3];  // Y, alpha, HDR: horizontal, vertical, diagonal
  // Sums of the reference's 8x8 luma areas at every pixel position (rows up to lumaHeight - 8),
  // one plane of pitch / 8 sums a row for each x & 7 (the sum at x is [x & 7][y][x >> 3]); built
  // with the half-pel planes, the whole-pel search's lower bound of a candidate's SAD.
  uint16_t *areaSums;
  ZarvoCompGen2Block *blockList;
  ZarvoCompGen2WorkList work;
  uint32_t referenceSet;  // the compression context's reference set used as prediction
  // Progress of the frame's steps ("Compressing" every pass, "Expanding" before the
  // reconstruction); may be null.
  void (*progress)(void *context, const char *step);
  void *progressContext;
  void *allocation;
};

// What the compression context hands the encoder.
struct ZarvoCompGen2Setup {
  uint32_t width, height;  // real picture size
  uint32_t flags;          // the context's flags word (slices, HDR, deblocking, alpha, activity)
};

ZarvoCompGen2State *ZarvoCompGen2CreateState(const ZarvoCompGen2Setup *setup);
void ZarvoCompGen2FreeState(ZarvoCompGen2State *s);
// Prepares the state for one frame: planes of the source (Y, Cr, Cb, alpha, HDR; pitch = the
// state's pitches) and of the reference (may be null on key frames).
void ZarvoCompGen2PrepareFrame(ZarvoCompGen2State *s, const uint8_t *const *source,
                               const uint8_t *const *reference, int key);
int ZarvoCompGen2CheckConstantAlpha(const ZarvoCompGen2State *s, const uint8_t *alpha,
                                    uint8_t *value);
void ZarvoCompGen2BuildBlockList(ZarvoCompGen2State *s);

// Floating-point mode of an encoding thread: rounding to nearest, flush-to-zero, denormals-are-zero
// on request, and one x87 control word for all threads. Not restored.
void ZarvoCompGen2SetFloatMode(int denormalsAreZero);

// Wavefront of one pass.
int ZarvoCompGen2PrepareWork(ZarvoCompGen2State *s);  // 0 when the semaphore failed
void ZarvoCompGen2FinishWork(ZarvoCompGen2State *s);
void ZarvoCompGen2BlockJob(void *work, uint32_t thread);
int32_t ZarvoCompGen2NextBlock(ZarvoCompGen2WorkList *w, uint32_t thread, int published);
int ZarvoCompGen2PublishBlock(ZarvoCompGen2WorkList *w, ZarvoCompGen2Block *block,
                              uint32_t thread, int32_t index);
// Runs one pass over the frame's blocks on all pool threads (or on the caller only, runner null).
typedef uint32_t (*ZarvoCompGen2Runner)(void (*fn)(void *, uint32_t), void *argument);
int ZarvoCompGen2RunPass(ZarvoCompGen2State *s, ZarvoCompGen2Runner runner);

// ---- Frame word, edge decisions and layout ----

void ZarvoCompGen2MeanMaxDistortion(const ZarvoCompGen2State *s, double *mean, double *max);
uint32_t ZarvoCompGen2FrameWord(const ZarvoCompGen2State *s);
// Frame word, header and block bits into out; returns the frame size in bytes and the bit length
// of the first slice's data.
uint32_t ZarvoCompGen2FinishFrame(ZarvoCompGen2State *s, uint8_t *out, uint32_t capacity,
                                  uint32_t *firstSliceBits);
// Bytes a frame of this state can take at most (header, every block's bits, edge flags).
uint32_t ZarvoCompGen2MaxFrameBytes(const ZarvoCompGen2State *s);
// The same for a picture size before any state exists.
uint64_t ZarvoCompGen2MaxFrameBytesFor(uint32_t width, uint32_t height);
// Whether the encoder can code pictures of this size: 1 to 16384 pixels a side and a largest
// frame within the output buffer's cap (ZARVO_MAX_FRAME_BYTES). Otherwise fills why with the
// message for the user.
int ZarvoCompGen2CheckSize(uint32_t width, uint32_t height, char *why, size_t whySize);
void ZarvoCompGen2PutBits(ZarvoBitWriter *w, const uint16_t *words, uint32_t count);
void ZarvoCompGen2WriteFlagList(ZarvoBitWriter *w, const uint32_t *flags, int count);
// The edge-line tests of a trial reconstruction against the encoder's own and the source.
struct ZarvoCompGen2EdgeTest {
  const uint8_t *trial, *own, *source;
  int32_t trialPitch, ownPitch, sourcePitch;
  bool rows, columns;               // the tests to make
  uint32_t *rowFlags, *columnFlags;  // one flag per edge line, 32 a word
  uint32_t h, v;                    // of each test made: 0, 1 or the direction bit
};
// An edge test's values: of row edge i, the largest sum over 8-sample runs of the four lines
// next to it of |s - t| - |s - o| (source, trial, own); of column edges first..end-1, the largest
// sum over 8-row strips of | |s - t| - |s - o| | in each edge's four columns. The SSE2 twins give
// the same values.
int32_t ZarvoCompGen2RowEdgeValue(const ZarvoCompGen2EdgeTest &e, int i, int length);
void ZarvoCompGen2ColumnEdgeValues(const ZarvoCompGen2EdgeTest &e, int first, int end, int length, int32_t *out);
int32_t ZarvoCompGen2RowEdgeValueSse2(const ZarvoCompGen2EdgeTest &e, int i, int length);
void ZarvoCompGen2ColumnEdgeValuesSse2(const ZarvoCompGen2EdgeTest &e, int first, int end, int length,
                                       int32_t *out);
// Makes the tests asked for, the edge lines shared among the pool threads (runner null: the
// caller alone).
void ZarvoCompGen2EdgeTests(ZarvoCompGen2EdgeTest *test, const ZarvoCompGen2State *s,
                            ZarvoCompGen2Runner runner);
uint32_t ZarvoCompGen2AssembleFrame(uint8_t *out, uint32_t capacity, uint32_t size,
                                    uint32_t firstSliceBits,
                                    const ZarvoCompGen2State *s, const uint32_t *rowFlags,
                                    const uint32_t *columnFlags, uint32_t h, uint32_t v);

// ---- Block mode decision and the frame's rate loop ----

// Codes one block in the current pass (the wavefront's block coder): intra on key frames; copy,
// motion, motion with residual and intra by rate-distortion cost on inter frames.
void ZarvoCompGen2EncodeBlock(void *state, ZarvoCompGen2Block *block, uint32_t thread);
// Once per block and frame: activities and transforms of the source (the block's texture measures,
// the intra coder's scaled and DC values), transparent quarters, and on inter frames the copy
// distortion.
void ZarvoCompGen2EvalPlanes(ZarvoCompGen2Block *block, ZarvoCompGen2State *s);
int ZarvoCompGen2PredictQuantiser(const ZarvoCompGen2Block *block, int kind);
void ZarvoCompGen2WriteQuantiserDelta(ZarvoBitWriter *w, int d);
int ZarvoCompGen2QuantiserDeltaBits(int d);

// Plane helpers of the block coders: chroma planes, planes the frame codes, plane pitches.
inline bool ZarvoCompGen2IsChroma(int p)
{
  return p == ZPLANE_CR || p == ZPLANE_CB;
}
inline bool ZarvoCompGen2Coded(const ZarvoCompGen2State *s, int p)
{
  return p < 3 || (p == ZPLANE_ALPHA && s->alphaCoded) || (p == ZPLANE_HDR && s->hdrCoded);
}
inline int32_t ZarvoCompGen2Pitch(const ZarvoCompGen2State *s, int p)
{
  return int32_t(ZarvoCompGen2IsChroma(p) ? s->chromaPitch : s->pitch);
}

// Pattern search over the quantiser indices 0..36, shared by the intra and residual coders: start
// at `first`, step 8; after each coded q, ZarvoCompGen2QuantiserStep records it and gives the next
// q to code, or -1 when the search is over.
struct ZarvoCompGen2QuantSearch {
  double cost[37], distortion[37];
  int32_t bits[37];
  bool tried[37];
  int q, step;
  bool single;  // one q only (intra of a slice's first block)
  double lambda;
  // The best so far (lowest q among the cheapest), kept as the costs come in; a search that
  // stored a NaN or a q twice looks it up over all tried instead.
  int best;
  bool scan;
};
void ZarvoCompGen2QuantiserStart(ZarvoCompGen2QuantSearch *search, int first, bool single,
                                 double lambda);
int ZarvoCompGen2QuantiserStep(ZarvoCompGen2QuantSearch *search, double cost, double distortion,
                               int32_t bits);
int ZarvoCompGen2BestQuantiser(const ZarvoCompGen2QuantSearch *search);
// A cost above which the next q can neither become the search's best nor the block's: its coder
// may stop as soon as a partial sum exceeds it (1e300 before the first q).
double ZarvoCompGen2QuantiserBound(const ZarvoCompGen2QuantSearch *search, double blockBest);

// Mode code of `mode` against the block's left move list ({2, 3, 1, 0} in column 0): the list
// index's code (1, 01, 000, 001); returns its bits (w may be null to count only).
int ZarvoCompGen2WriteModeCode(ZarvoBitWriter *w, const ZarvoCompGen2Block *block, int mode);
// Starts the writer of a block's bits for a mode about to write `bits` bits, the count its try
// measured: in the block's own words when they fit, in its spill slot otherwise.
void ZarvoCompGen2StartBlockBits(ZarvoBitWriter *w, ZarvoCompGen2Block *block, int32_t bits);

// Sums over the coded planes' transforms (Y, Cr, Cb twice, alpha and HDR when coded) of the squared
// (energy) and absolute (magnitude) AC coefficients.
float ZarvoCompGen2AcEnergy(const ZarvoCompGen2Group (*coef)[4], int alphaCoded, int hdrCoded);
float ZarvoCompGen2AcMagnitude(const ZarvoCompGen2Group (*coef)[4], int alphaCoded, int hdrCoded);

// The motion-compensated prediction of a block (Y, alpha, HDR 32x32 at pitch 32; Cr, Cb 16x16 at
// pitch 16), exactly as the decoder forms it.
struct ZarvoCompGen2Prediction {
  alignas(16) uint8_t plane[ZPLANE_COUNT][32 * 32];
};
inline int32_t ZarvoCompGen2PredictionPitch(int p)
{
  return p == ZPLANE_CR || p == ZPLANE_CB ? 16 : 32;
}
// Prediction of all coded planes for the vectors, and the transforms of source - prediction.
void ZarvoCompGen2BuildPrediction(ZarvoCompGen2Group (*coef)[4], ZarvoCompGen2Prediction *pred,
                                  const ZarvoCompGen2State *s, const ZarvoCompGen2Block *block,
                                  const int32_t vectors[4][2]);
// Perceptual distortion of one 16x16 area of plane p (group g of Y, alpha, HDR; the block's chroma)
// against the source with the block's quarter masks; not doubled for chroma.
float ZarvoCompGen2AreaDistortion(const ZarvoCompGen2State *s, const ZarvoCompGen2Block *block,
                                  int p, int group, const uint8_t *cand, int32_t candPitch);
// Distortion of a whole candidate block given per plane (pitches as the prediction's, or the
// planes' own): Y over the quarters not flagged, chroma twice unless all four are flagged, alpha
// and HDR (when coded) over the quarters inside the picture.
float ZarvoCompGen2MotionOnlyDistortion(const ZarvoCompGen2State *s,
                                        const ZarvoCompGen2Block *block,
                                        const uint8_t *const cand[ZPLANE_COUNT],
                                        const int32_t pitch[ZPLANE_COUNT]);
// Per coded plane the smaller distortion of the co-located reference and of the previous own
// reconstruction.
float ZarvoCompGen2CopyDistortion(const ZarvoCompGen2State *s, const ZarvoCompGen2Block *block);

// Reconstruction callbacks of the plane coder: context is a ZarvoCompGen2ReconContext.
struct ZarvoCompGen2ReconContext {
  const ZarvoCompGen2State *s;
  const ZarvoCompGen2Block *b;
  int plane;
  const uint8_t *pred;  // residual: the plane's prediction (prediction pitch)
  // Residual: the prediction's own area distortions of the plane by group (unweighted, not
  // doubled; NaN until measured), which a reconstruction equal to the prediction takes; or null.
  float *predArea;
};
float ZarvoCompGen2IntraReconCost(void *context, int group, int16_t *coef, const int32_t *dc,
                                  uint32_t last, uint8_t *out, int32_t outPitch);
float ZarvoCompGen2InterReconCost(void *context, int group, int16_t *coef, const int32_t *dc,
                                  uint32_t last, uint8_t *out, int32_t outPitch);

struct ZarvoCompGen2Scratch;
inline void ZarvoCompGen2ForgetPrediction(ZarvoCompGen2Scratch *sc);
// Per-thread working storage of the block coders.
struct ZarvoCompGen2Scratch {
  // The quantiser being tried and the best so far point into the two stores; keeping a result
  // swaps the pointers instead of copying kilobytes.
  ZarvoCompGen2PlaneResult resultStore[2][ZPLANE_COUNT];
  ZarvoCompGen2PlaneJob jobStore[2][ZPLANE_COUNT];
  ZarvoCompGen2PlaneResult *result[ZPLANE_COUNT], *best[ZPLANE_COUNT];
  ZarvoCompGen2PlaneJob *job[ZPLANE_COUNT], *bestJob[ZPLANE_COUNT];
  ZarvoCompGen2ReconContext recon[ZPLANE_COUNT];
  ZarvoCompGen2Prediction pred;
  ZarvoCompGen2Group residual[ZPLANE_COUNT][4];
  ZarvoCompGen2SearchMemo memo[ZPLANE_COUNT];
  int32_t vectors[4][2];
  bool haveVectors;
  // The prediction's own distortions of Cr and Cb (unweighted), which the motion-only and the
  // residual coders both take: measured once per prediction, on first use.
  bool chromaReady;
  float chromaDistortion[2];
  // The same for the luma groups, NaN until measured.
  float lumaDistortion[4];
  ZarvoCompGen2Scratch()
  {
    for (int p = 0; p < ZPLANE_COUNT; p++) {
      result[p] = &resultStore[0][p];
      best[p] = &resultStore[1][p];
      job[p] = &jobStore[0][p];
      bestJob[p] = &jobStore[1][p];
      memo[p].scaled = memo[p].own;
    }
    ZarvoCompGen2ForgetPrediction(this);
  }
};
// A new prediction: none of its distortions is known yet.
inline void ZarvoCompGen2ForgetPrediction(ZarvoCompGen2Scratch *sc)
{
  sc->chromaReady = false;
  for (float &d : sc->lumaDistortion) d = __builtin_nanf("");
}
// The coded planes of the quantiser just tried become the block's best.
inline void ZarvoCompGen2KeepPlanes(const ZarvoCompGen2State *s, ZarvoCompGen2Scratch *sc)
{
  for (int p = 0; p < ZPLANE_COUNT; p++)
    if (ZarvoCompGen2Coded(s, p)) {
      ZarvoCompGen2FinishPlane(sc->result[p]);
      std::swap(sc->best[p], sc->result[p]);
      std::swap(sc->bestJob[p], sc->job[p]);
    }
}
// What the scratch keeps of the planes belongs to other coefficients from now on.
inline void ZarvoCompGen2ForgetMemo(ZarvoCompGen2Scratch *sc)
{
  for (ZarvoCompGen2SearchMemo &m : sc->memo) {
    for (int g = 0; g < 4; g++) m.ready[g] = m.plainReady[g] = m.plainNext[g] = 0;
    m.scaled = m.own;
    m.uncodedReady = m.jobReady = m.jobCopies = m.dcReady = 0;
    m.codedStep = -1;
  }
}
// Forgets the memo and gives it the block's DC values (made once a frame by
// ZarvoCompGen2EvalPlanes) for an intra search, whose jobs code the block's source transforms.
void ZarvoCompGen2IntraMemo(ZarvoCompGen2Scratch *sc, const ZarvoCompGen2State *s,
                            const ZarvoCompGen2Block *block);
// Fills the plane coder's job for plane p of the block at q (kind ZG2C_KIND_*); the DC neighbours
// and the pattern context are the decoder's; no stop rule, no memo.
void ZarvoCompGen2SetupPlane(ZarvoCompGen2PlaneJob *job, ZarvoCompGen2ReconContext *rc,
                             const ZarvoCompGen2State *s, const ZarvoCompGen2Block *block, int p,
                             int kind, double lambda, int q, const ZarvoCompGen2Group *coef,
                             const uint8_t *pred);
// The job of plane p at q in a block's quantiser search (sc->job[p], with the plane's memo): the
// rest does not depend on q, so it is set up on the search's first call and copied after that.
ZarvoCompGen2PlaneJob *ZarvoCompGen2SearchJob(ZarvoCompGen2Scratch *sc, const ZarvoCompGen2State *s,
                                              const ZarvoCompGen2Block *block, int p, int kind,
                                              double lambda, int q, const ZarvoCompGen2Group *coef,
                                              const uint8_t *pred);
// Sets the job's stop rule: the block's cost so far is distortion x lambda + bits, and a cost
// above bound changes nothing.
inline void ZarvoCompGen2SetStop(ZarvoCompGen2PlaneJob *job, double bound, double lambda,
                                 double distortion, int32_t bits)
{
  job->stop = 1;
  job->stopBound = bound;
  job->stopLambda = lambda;
  job->stopDistortion = distortion;
  job->stopBits = bits;
}
// Copies a coded plane's reconstruction (pitch 32, or 16 for chroma) into the block's own set.
void ZarvoCompGen2StoreRecon(const ZarvoCompGen2State *s, ZarvoCompGen2Block *block, int p,
                             const uint8_t *recon, int32_t pitch);

// Candidate coders: each codes its mode completely and takes the block (mode, cost, distortion,
// bits, reconstruction, quantiser slots, pattern words, vectors, output bits) when it is cheaper
// than the block's best.
void ZarvoCompGen2CodeCopy(ZarvoCompGen2Block *block, ZarvoCompGen2State *s, double lambda);
void ZarvoCompGen2CodeMotionOnly(ZarvoCompGen2Block *block, ZarvoCompGen2State *s, double lambda,
                                 ZarvoCompGen2Scratch *sc);
void ZarvoCompGen2CodeInter(ZarvoCompGen2Block *block, ZarvoCompGen2State *s, double lambda,
                            ZarvoCompGen2Scratch *sc);
void ZarvoCompGen2CodeIntra(ZarvoCompGen2Block *block, ZarvoCompGen2State *s, double lambda,
                            ZarvoCompGen2Scratch *sc);
// Pattern words of the kinds a mode does not code: the left neighbour's (0 in column 0).
void ZarvoCompGen2CarryPatterns(ZarvoCompGen2Block *block, const bool coded[ZPLANE_COUNT][2]);

// The frame's planes as the encoder sees them (pitches: the state's luma and chroma pitches).
struct ZarvoCompGen2Planes {
  const uint8_t *plane[ZPLANE_COUNT];
};
struct ZarvoCompGen2Target {
  uint8_t *plane[ZPLANE_COUNT];
};
// Decodes the frame with the decoder's entry points into target, predicting from prediction.
void ZarvoCompGen2Reconstruct(ZarvoCompGen2State *s, const uint8_t *frame, uint32_t size,
                              const ZarvoCompGen2Target *target,
                              const ZarvoCompGen2Planes *prediction, ZarvoCompGen2Runner runner);
// One frame: rate loop, finish and reconstruction. Returns 5 for a key frame, 1 for an inter
// frame, 0 on failure; *size receives the frame's bytes in out.
uint32_t ZarvoCompGen2EncodeFrameCore(ZarvoCompGen2State *s, const ZarvoCompGen2Planes *source,
                                      const ZarvoCompGen2Planes *prediction,
                                      const ZarvoCompGen2Target *target, int key, int32_t targetBytes,
                                      float fixedQuality, uint8_t *out, uint32_t capacity,
                                      uint32_t *size, ZarvoCompGen2Runner runner, int *passes);

// ---- The compression context's generation-2 frame encoder ----

struct ZarvoCompContext;
// Gets (creating on the first call) the context's encoder state, prepared for queue slot `slot`.
ZarvoCompGen2State *ZarvoCompGen2GetState(ZarvoCompContext *c, uint32_t slot);
// Codes queue slot `slot` into c->output[0] within target bytes. Returns 5 when the frame was
// coded as a key frame (queued as key, the file's first frame, or promoted by the encoder), 1 for
// an inter frame, 0 when the encoder state cannot be made.
uint32_t ZarvoCompGen2EncodeFrame(ZarvoCompContext *c, uint32_t slot, int32_t target,
                                  uint32_t *size, uint32_t *stats, float quality);
void ZarvoCompGen2Free(ZarvoCompContext *c);
// Plugs the encoder into the context's generation-2 frame-encoder seam.
void ZarvoCompGen2Install();
// The runner that contexts give their frames' pool calls to (null: the encoder pool itself), for
// benchmarks that time each call; returns the one before.
ZarvoCompGen2Runner ZarvoCompGen2SetContextRunner(ZarvoCompGen2Runner runner);
