// Generation-2 encoder: forward transform, cost kernels, rate model, coefficient coding, frame word
// and layout. The frame encoder and the compression context call in through these declarations.
#pragma once

#include <cstdint>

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
// SAD of a 16x16 candidate against the source with both masked (maskTop for rows 0-7, maskBottom
// for rows 8-15, 16 bytes each, 0xFF keeps a sample) and a difference of exactly 1 forgiven where
// at least two of its four in-area neighbours match exactly; *maxOut receives the largest
// difference counted.
typedef uint32_t (*ZarvoCompMaskedSadFn)(uint32_t *maxOut, const uint8_t *cand, int32_t candPitch,
                                         const uint8_t *src, int32_t srcPitch,
                                         const uint8_t *maskTop, const uint8_t *maskBottom);

struct ZarvoCompGen2CostDsp {
  ZarvoCompSad16Fn sad16;
  ZarvoCompHadamardFn hadamard;
  ZarvoCompMaskedSadFn maskedSad;
};

// Plain versions first, then what the feature word (ZCPU_*) allows.
void ZarvoCompGen2CostDspInit(ZarvoCompGen2CostDsp *dsp, uint32_t features);
void ZarvoCompGen2CostInitPlain(ZarvoCompGen2CostDsp *dsp);
void ZarvoCompGen2CostInitSse2(ZarvoCompGen2CostDsp *dsp);
void ZarvoCompGen2CostInitSsse3(ZarvoCompGen2CostDsp *dsp);
uint32_t ZarvoCompGen2Hadamard(const uint8_t *a, int32_t pitchA, const uint8_t *b, int32_t pitchB);
uint32_t ZarvoCompGen2HadamardSsse3(const uint8_t *a, int32_t pitchA, const uint8_t *b,
                                    int32_t pitchB);

// Motion-search kernels by size class (0 16x16, 1 32x32, 2 32x16, 3 below the picture). Luma
// kernels read the prediction at half-pel position (x, y) from the reference (even, even) or the
// horizontal, vertical or diagonal half-pel plane; chroma kernels compensate at quarter-pel (x, y).
typedef float (*ZarvoCompLumaCostFn)(const ZarvoCompGen2CostDsp *dsp, const uint8_t *src,
                                     const uint8_t *const halfPel[3], const uint8_t *ref, int32_t x,
                                     int32_t y, int32_t pitch);
typedef float (*ZarvoCompChromaCostFn)(const ZarvoCompGen2CostDsp *dsp, const uint8_t *src,
                                       const uint8_t *ref, int32_t x, int32_t y, int32_t pitch);
struct ZarvoCompGen2Kernels {
  ZarvoCompGen2CostDsp dsp;
  ZarvoCompLumaCostFn halfPel[4];
  ZarvoCompLumaCostFn wholePel[4];
  ZarvoCompChromaCostFn chroma[4];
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
};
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
void ZarvoCompGen2WriteDc(ZarvoBitWriter *w, const ZarvoCompGen2DcResult *dc, int count);

// Reconstruction of one 16x16 group from decoder coefficients (four blocks of 64, index 8u + v,
// DC entries set by the callee from dc) into out; returns its distortion (doubled for chroma).
typedef float (*ZarvoCompGen2ReconFn)(void *context, int group, int16_t *coef, const int32_t *dc,
                                      uint32_t last, uint8_t *out, int32_t outPitch);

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
  ZarvoCompGen2ReconFn recon;
  void *reconContext;
};
struct ZarvoCompGen2PlaneResult {
  int bits;           // pattern + DC part + AC
  int headBits;       // pattern + DC part
  double distortion;  // pixel domain, as the callback measured
  uint32_t pattern;   // bits 0..15 coded blocks, bits 16..31 the same with the second run set
  int set;
  ZarvoCompGen2DcResult dc;
  int32_t levels[16][64];  // by scan position
  uint8_t last[16];
  alignas(16) uint8_t recon[32 * 32];  // pitch 32 (16 for one group)
};
// Codes one plane at q. Returns 1, or 0 when the DC coder failed.
int ZarvoCompGen2CodePlane(const ZarvoCompGen2PlaneJob *job, ZarvoCompGen2PlaneResult *out);
// Writes a coded plane: pattern against its context, DC part, AC levels.
void ZarvoCompGen2WritePlane(ZarvoBitWriter *w, const ZarvoCompGen2PlaneJob *job,
                             const ZarvoCompGen2PlaneResult *r);
