// Generation-2 encoder motion search: the half-pel copies of the reference, the vector search of a
// block (whole pixels by SAD, then half pixels by Hadamard cost) and the vector writer.
#pragma once

#include <cstdint>

#include "zarvocomp/gen2/gen2enc.h"

// ---- Half-pel planes ----

// Job record of the half-pel planes: all pool threads claim bands of 16 rows from `row`.
struct ZarvoCompGen2HalfPelWork {
  ZarvoCompGen2State *state;
  volatile int32_t row;
};
void ZarvoCompGen2HalfPelJob(void *work, uint32_t thread);
// Builds the half-pel planes of the state's reference on all pool threads (runner null: caller).
void ZarvoCompGen2BuildHalfPel(ZarvoCompGen2State *s, ZarvoCompGen2Runner runner);

// Sums of the 8x8 areas of a plane at every position of rows [y0, y1) (the state's areaSums
// layout: planeSize sums a plane, pitch / 8 a row; pitch a multiple of 32). Reads rows up to
// y1 + 6 and no byte past a row's end.
void ZarvoCompGen2AreaSums(uint16_t *sums, size_t planeSize, const uint8_t *plane, int32_t pitch,
                           int32_t y0, int32_t y1);

// ---- Search of one vector ----

enum {
  ZG2S_QUARTER = 0,     // 16x16
  ZG2S_BLOCK = 1,       // 32x32
  ZG2S_BLOCK_TOP = 2,   // 32x16: only the top half lies inside the picture
  ZG2S_BELOW = 3,       // a quarter wholly below the picture: costs nothing but bits
};

struct ZarvoCompGen2Search {
  const ZarvoCompGen2State *state;
  double w;       // rate weight 1/λ
  double weight;  // distortion weight of luma and chroma
  int cls;
  int32_t width, height;  // luma size of the class
  int32_t px, py;         // the area's position in half-pels
  int32_t pred[2];
  int32_t lo[2][2], hi[2][2];  // admissible vectors by [parity][component]
  int32_t best[2];
  double bestCost;
  int32_t bestBits;
  bool found;
  ZarvoCompLumaCostFn luma;
  ZarvoCompChromaCostFn chroma;
  ZarvoCompChromaPairFn chromaPair;  // both chroma planes at once (null: one at a time)
  ZarvoCompGen2ChromaPlanes chromaPlanes;  // its planes
  // The luma kernel against the prepared source, the whole-pel stage's packed rows or the half-pel
  // stage's transform (null: luma reads the source).
  ZarvoCompTransformedCostFn transformed;
  ZarvoCompGen2SourceTransform transform;
  const uint8_t *src[ZPLANE_COUNT];  // source at the area (null: plane not coded)
  // Whole-pel stage: the reference's 8x8 area sums of each x & 7 on the area's first row (the
  // state's; [0] null: no floor), their row length, and the source area's own sums in the order
  // SadFloor reads them (8x8 rows of the area, left to right).
  const uint16_t *sums[8];
  int32_t sumsRow;
  uint16_t sourceSums[16];
  // Vectors whose cost this stage has measured: a second try can never beat the best (the best
  // cost only falls within a stage), so it is not measured again. Entries of other stages carry
  // an older stamp.
  struct Seen {
    int32_t x, y;
    uint32_t stamp;
  } seen[256];
  uint32_t stamp, seenCount;
};

// Candidate (x, y): 1 when it became the best.
int ZarvoCompGen2TryVector(ZarvoCompGen2Search *sr, int32_t x, int32_t y);
// Points centre + scale * pattern[i]; the index of the last point that improved the best, or -1.
int ZarvoCompGen2TryPattern(ZarvoCompGen2Search *sr, const int32_t centre[2], int32_t scale,
                            const int32_t (*pattern)[2], int count);
// One search of the area at pixel (x, y) with size class cls. sr carries the state, w and weight.
// Candidates are tried in both stages, neighbours (the vectors the prediction came from) in the
// half-pel stage. Adds the best cost to *accumulated; returns the best's vector bits or -1 when no
// candidate was admissible.
int ZarvoCompGen2SearchVector(ZarvoCompGen2Search *sr, int cls, int32_t vector[2], int32_t x,
                              int32_t y, const int32_t pred[2], const int32_t (*candidates)[2],
                              int candidateCount, const int32_t (*neighbours)[2],
                              int neighbourCount, double *accumulated);

// ---- Vector prediction (the decoder's) ----

// ZG2_POS_* of a block.
int ZarvoCompGen2BlockPosition(const ZarvoCompGen2Block *b);
// The stored vectors around a block as the decoder sees them: n[0] x, n[1] y. Blocks sit in one
// array (the state's block list), so the left neighbour is the record before.
void ZarvoCompGen2Neighbours(const ZarvoCompGen2Block *b, ZarvoGen2VectorNeighbours n[2]);
// Prediction of quarter j from the neighbours and the quarters before it in the prediction order;
// *inputs (may be null) receives the vectors the prediction was taken from and returns their count.
void ZarvoCompGen2PredictVector(int quarter, const ZarvoGen2VectorNeighbours n[2],
                                const int32_t vectors[4][2], const ZarvoCompGen2Block *b,
                                int32_t out[2], int32_t (*inputs)[2], int *inputCount);
// Prediction of a one-vector block, with the same optional inputs.
void ZarvoCompGen2PredictVectors(const ZarvoGen2VectorNeighbours n[2], const ZarvoCompGen2Block *b,
                                 int32_t out[2], int32_t (*inputs)[2], int *inputCount);
// What a block coded without vectors (intra in an inter frame) leaves for later predictions.
void ZarvoCompGen2StorePredictions(ZarvoCompGen2Block *b);

// ---- Block search and vector writing ----

// One vector for the block or one per quarter. Returns 1, or 0 when a search found no admissible
// candidate.
int ZarvoCompGen2MotionSearch(int32_t vectors[4][2], const ZarvoCompGen2Block *b,
                              const ZarvoCompGen2State *s, double lambda);
// Writes the block's vectors against its neighbours' stored vectors; diff (may be null) receives
// the coded differences (x of quarters 0..3, then y; the one-vector form fills entry 0 of each).
// False when a difference cannot be coded.
bool ZarvoCompGen2WriteVectors(ZarvoBitWriter *w, const int32_t vectors[4][2],
                               const ZarvoCompGen2Block *b, int32_t diff[2][4]);
