// Generation-2 pixel kernels: motion compensation, flat-block smoothing, inverse transforms and
// their stores, with the kernel tables that decoder and encoder share, and the dequantisation
// tables.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

// (source, destination, source pitch, destination pitch). 16-wide kernels store aligned rows.
typedef void (*ZarvoMcFn)(const uint8_t *src, uint8_t *dst, int32_t srcPitch, int32_t dstPitch);
// The same area of two planes that share pitches and position (Cr and Cb): the second plane's
// source and destination lie srcSecond and dstSecond bytes after the first's.
typedef void (*ZarvoMcPairFn)(const uint8_t *src, uint8_t *dst, int32_t srcPitch, int32_t dstPitch,
                              ptrdiff_t srcSecond, ptrdiff_t dstSecond);
// The distances between two planes' buffers and the pointers they lead to, as addresses (the
// planes are separate allocations, which pointer arithmetic may not span).
inline ptrdiff_t ZarvoPlaneDistance(const void *from, const void *to)
{
  return ptrdiff_t(reinterpret_cast<uintptr_t>(to) - reinterpret_cast<uintptr_t>(from));
}
template <typename T>
inline T *ZarvoAtDistance(T *p, ptrdiff_t distance)
{
  return reinterpret_cast<T *>(reinterpret_cast<uintptr_t>(p) + uintptr_t(distance));
}
// (above, current, below DC rows of 4 words; threshold as 8 equal words; destination; pitch).
typedef void (*ZarvoSmoothFn)(const int16_t *above, const int16_t *cur, const int16_t *below,
                              const int16_t *threshold, uint8_t *dst, int32_t pitch);
// Adaptive 8x8 inverse transform: coefficients K[8u + v] -> 8 rows of 8 values, stride in values.
typedef void (*ZarvoIdctFn)(const int16_t *coef, int16_t *dst, int32_t dstStride);
// The same transform added in place to an 8x8 area of samples: each value joins its sample with
// 16-bit wrap-around and the sum is clamped to 0..255.
typedef void (*ZarvoIdctAddFn)(const int16_t *coef, uint8_t *dst, int32_t pitch);
// Legacy group transform of four blocks: levels[4][64] (index 8v + u), DC values, matrix,
// quantiser factor -> out[4][64] (row-major 8x8 per block).
typedef void (*ZarvoLegacyIdctFn)(const int32_t *levels, const float *dc, const float *matrix,
                                  float scale, int16_t *out);
// Rows of 16 values stored as samples: put clamps, add clamps prediction + value (16-bit wrap).
typedef void (*ZarvoPut16Fn)(uint8_t *dst, int32_t pitch, const int16_t *src, int32_t srcStride,
                             int rows);
typedef void (*ZarvoAdd16Fn)(uint8_t *dst, int32_t pitch, const uint8_t *pred, int32_t predPitch,
                             const int16_t *src, int32_t srcStride, int rows);
// The add store of a 16x16 area whose four residual blocks hold only their DC: dc[0], dc[1],
// dc[2], dc[3] added to the top-left, top-right, bottom-left and bottom-right 8x8 of the
// prediction (16-bit wrap, clamped). dst may equal pred.
typedef void (*ZarvoAddDc16Fn)(uint8_t *dst, int32_t pitch, const uint8_t *pred,
                               int32_t predPitch, const int16_t *dc);
// DC estimate of 8x8 areas side by side: writes `count` sums (0..2040 each).
typedef void (*ZarvoDcSumFn)(uint32_t *out, const uint8_t *src, int32_t pitch, int count);

// In-loop edge filters: a vertical edge over 8 rows (pos: first sample right of the edge on the
// top row) with one mask index, a horizontal edge over 16 columns (pos: leftmost sample of the row
// two rows above the edge) with mask indices for columns 0-7 and 8-15.
typedef void (*ZarvoVEdgeFn)(int mask, uint8_t *pos, int32_t pitch);
typedef void (*ZarvoHEdgeFn)(uint8_t *pos, int32_t pitch, int leftMask, int rightMask);

// Which samples an edge mask index (category before + 4 x category after) may change.
enum { ZG2_EDGE_P1 = 1, ZG2_EDGE_P0 = 2, ZG2_EDGE_Q0 = 4, ZG2_EDGE_Q1 = 8 };
extern const uint8_t ZarvoGen2EdgeMasks[16];

// Forms of the adaptive inverse transform by the block's last coded position p: DC only (p 0),
// one (p 1: K[0] and K[8], u < 2 and v 0), two (p 2: u, v < 2), three (p <= 5: u, v < 3), reduced
// (p <= 9: u, v < 4), six (p <= 20: u, v < 6), seven (p <= 27: u, v < 7) and full. Each form is exact for the blocks it is chosen for; the full one
// for every block.
enum {
  ZARVO_IDCT_DC = 0,
  ZARVO_IDCT_REDUCED = 1,
  ZARVO_IDCT_FULL = 2,
  ZARVO_IDCT_SIX = 3,
  ZARVO_IDCT_TWO = 4,
  ZARVO_IDCT_THREE = 5,
  ZARVO_IDCT_ONE = 6,
  ZARVO_IDCT_SEVEN = 7
};
enum { ZARVO_IDCT_FORMS = 8 };

struct ZarvoGen2IdctForms {
  uint8_t form[64];  // by last coded position
};

constexpr ZarvoGen2IdctForms ZarvoGen2BuildIdctForms()
{
  ZarvoGen2IdctForms f{};
  for (int last = 0; last < 64; last++)
    f.form[last] = uint8_t(last == 0    ? ZARVO_IDCT_DC
                           : last == 1  ? ZARVO_IDCT_ONE
                           : last <= 2  ? ZARVO_IDCT_TWO
                           : last <= 5  ? ZARVO_IDCT_THREE
                           : last <= 9  ? ZARVO_IDCT_REDUCED
                           : last <= 20 ? ZARVO_IDCT_SIX
                           : last <= 27 ? ZARVO_IDCT_SEVEN
                                        : ZARVO_IDCT_FULL);
  return f;
}

inline constexpr ZarvoGen2IdctForms kZarvoGen2IdctForms = ZarvoGen2BuildIdctForms();

inline int ZarvoGen2IdctForm(int last)
{
  return kZarvoGen2IdctForms.form[last & 63];
}

// Every kernel family of generation 2, as one table per processor level.
struct ZarvoGen2Dsp {
  ZarvoMcFn mcHalf[4];
  ZarvoMcFn mcQuarter[16];
  // The decoder's kernels for quarters that share one vector: 16 wide and 32 rows at a half-pel
  // position (two stacked luma quarters), 16x16 at a quarter-pel one (four chroma quarters).
  // Same arithmetic as mcHalf and mcQuarter, same index; any destination alignment.
  ZarvoMcFn mcHalfTall[4];
  ZarvoMcFn mcQuarter16[16];
  // mcQuarter and mcQuarter16 of both chroma planes in one call, same index.
  ZarvoMcPairFn mcQuarterPair[16];
  ZarvoMcPairFn mcQuarter16Pair[16];
  ZarvoSmoothFn smooth[4];
  ZarvoSmoothFn smoothLegacy[4];
  ZarvoIdctFn idct[ZARVO_IDCT_FORMS];
  ZarvoIdctAddFn idctAdd[ZARVO_IDCT_FORMS];
  ZarvoLegacyIdctFn legacyIdct;
  ZarvoPut16Fn put16;
  ZarvoAdd16Fn add16;
  ZarvoAddDc16Fn addDc16;
  ZarvoDcSumFn dcSum;
  ZarvoVEdgeFn vEdge;
  ZarvoHEdgeFn hEdge;
};

// Plain versions first, then whatever the feature word (ZCPU_*) allows.
void ZarvoGen2DspInit(ZarvoGen2Dsp *dsp, uint32_t features);
void ZarvoGen2DspInitPlain(ZarvoGen2Dsp *dsp);
void ZarvoGen2DspInitSse2(ZarvoGen2Dsp *dsp);
void ZarvoGen2DspInitSsse3(ZarvoGen2Dsp *dsp);

// The process-wide tables. Every selection stores the same values for the same feature word, and
// the entries are atomic so that opens on several threads may select at the same time.
extern std::atomic<ZarvoMcFn> ZarvoMcHalfTable[4];
extern std::atomic<ZarvoMcFn> ZarvoMcQuarterTable[16];
extern std::atomic<ZarvoMcFn> ZarvoMcHalfTallTable[4];
extern std::atomic<ZarvoMcFn> ZarvoMcQuarter16Table[16];
extern std::atomic<ZarvoMcPairFn> ZarvoMcQuarterPairTable[16];
extern std::atomic<ZarvoMcPairFn> ZarvoMcQuarter16PairTable[16];
extern std::atomic<ZarvoSmoothFn> ZarvoSmoothTable[4];
extern std::atomic<ZarvoSmoothFn> ZarvoSmoothLegacyTable[4];
extern std::atomic<ZarvoIdctFn> ZarvoIdctTable[ZARVO_IDCT_FORMS];
extern std::atomic<ZarvoIdctAddFn> ZarvoIdctAddTable[ZARVO_IDCT_FORMS];
extern std::atomic<ZarvoLegacyIdctFn> ZarvoLegacyIdct;
extern std::atomic<ZarvoPut16Fn> ZarvoPut16;
extern std::atomic<ZarvoAdd16Fn> ZarvoAdd16;
extern std::atomic<ZarvoAddDc16Fn> ZarvoAddDc16;
extern std::atomic<ZarvoDcSumFn> ZarvoDcSum;
extern std::atomic<ZarvoVEdgeFn> ZarvoVEdge;
extern std::atomic<ZarvoHEdgeFn> ZarvoHEdge;

void ZarvoGen2FilterVerticalEdge(int mask, uint8_t *pos, int32_t pitch);
void ZarvoGen2FilterHorizontalEdge(uint8_t *pos, int32_t pitch, int leftMask, int rightMask);

// Fills the process-wide tables from the processor feature word.
void ZarvoGen2SelectMcKernels();
// Same from an explicit feature word (tests force levels down with it).
void ZarvoGen2SelectKernelsFor(uint32_t features);

// ---- Tables ----
extern const uint16_t ZarvoGen2DequantLumaIntra[4][64];
extern const uint16_t ZarvoGen2DequantChromaIntra[4][64];
extern const uint16_t ZarvoGen2DequantInter[4][64];
// The adaptive dequantisation sets by number: 0 luma-kind intra, 1 chroma intra, 2 inter.
enum { ZG2_DEQUANT_LUMA_INTRA = 0, ZG2_DEQUANT_CHROMA_INTRA = 1, ZG2_DEQUANT_INTER = 2 };
inline const uint16_t (*ZarvoGen2DequantSet(int set))[64]
{
  return set == ZG2_DEQUANT_INTER          ? ZarvoGen2DequantInter
         : set == ZG2_DEQUANT_CHROMA_INTRA ? ZarvoGen2DequantChromaIntra
                                           : ZarvoGen2DequantLumaIntra;
}
extern const float ZarvoGen2LegacyLumaIntra[64];
extern const float ZarvoGen2LegacyLumaInter[64];
extern const float ZarvoGen2LegacyChroma[64];
extern const float ZarvoGen2LegacyAcScale[16];
extern const float ZarvoGen2LegacyDcScale[16];
extern const uint8_t ZarvoGen2LegacyDcBits[16];
extern const uint32_t ZarvoGen2T1024[37];
extern const uint8_t ZarvoGen2AdaptiveScan[64];
extern const uint8_t ZarvoGen2LegacyLumaScan[64];
extern const uint8_t ZarvoGen2LegacyChromaScan[64];
// Weights of the float smoothing kernel for every pixel: [row][column][UL U UR L S R DL D DR].
extern const float (&ZarvoGen2SmoothWeights)[8][8][9];

// ---- Plain reference helpers used by several kernels ----
// The adaptive 1-D transform on eight 16-bit values, in place (16-bit wrapping arithmetic).
void ZarvoGen2IdctRow(int16_t x[8]);
// One 8x8 legacy block: levels (index 8v + u), DC value, matrix and factor -> 64 values.
void ZarvoGen2LegacyIdctBlock(const int32_t *levels, float dc, const float *matrix, float scale,
                              int16_t *out);
// Neighbour values of the smoothing kernels for the block whose own word is cur[col] (col 1 or 2):
// out = UL U UR L S R DL D DR, each 0..8191.
void ZarvoGen2SmoothNeighbours(const int16_t *above, const int16_t *cur, const int16_t *below,
                               int16_t t, int col, int16_t out[9]);
