// Generation-1 encoder: per-plane cost models, block and region analysis into rate-distortion
// choice lists, bandwidth allocation over all lists of a frame, the two-resolution merge, the
// plane coder that writes the bit stream and the reconstruction, and the code-table choice.
#pragma once

#include <cstdint>

#include "zarvo/bitpack.h"
#include "zarvocomp/context.h"

enum : uint32_t {
  ZG1_MAX_CHOICES = 32,
  ZG1_SPLIT = 15,          // the merge's "keep the four 8x8 decisions" choice of a region
  ZG1F_LATER = 1,          // frame flag: the later revision (fill bit, masked type counts)
  ZG1F_CONST_ALPHA = 2,    // frame flag: the alpha plane is one value
};

struct ZarvoCompGen1Choice {
  uint32_t cost;   // 1/256 bit
  uint32_t error;  // sum of squared differences
  uint16_t param;
  uint8_t type;
};

struct ZarvoCompGen1BlockRecord {
  uint32_t stepCost;
  int8_t chosen;
  int8_t count;
  int8_t motionX, motionY;
  uint8_t types[ZG1_MAX_CHOICES];
  uint16_t params[ZG1_MAX_CHOICES];
  uint32_t costs[ZG1_MAX_CHOICES];
  uint32_t errors[ZG1_MAX_CHOICES];
  uint32_t finalParam, finalCost, finalError, finalType;
};

struct ZarvoCompGen1Estimator {
  uint32_t minimum, maximum;
  uint32_t x[4], y[4];
};

struct ZarvoCompGen1PlaneModel {
  uint32_t typeCost, subTypeCost, valueCost, patternCost, motionCost, intraOverhead,
      interOverhead, runOverhead;
  ZarvoCompGen1Estimator type, subType;
  uint32_t valueMin, valueMax;
  int32_t valueBits;     // observed bits; between frames the carried bias
  int32_t appliedBias;
  uint32_t valueCount;
  ZarvoCompGen1Estimator pattern, motion, intra, inter, run;
};

enum { ZG1_MODEL_Y, ZG1_MODEL_CR, ZG1_MODEL_CB, ZG1_MODEL_ALPHA };

struct ZarvoCompGen1State {
  ZarvoCompGen1PlaneModel models[4];
  ZarvoCompGen1BlockRecord *blocks;
  ZarvoCompGen1BlockRecord *regions;
  uint8_t *scratch;          // the plane coder's bundles and coefficient chunks
  uint64_t scratchBytes;
  uint32_t referenceSet;     // the context's reference set the next frame predicts from
};

// ---- code-table choice
// Symbols by descending count; equal counts keep ascending symbol order.
void ZarvoCompSortSymbols16(uint8_t order[16], const uint32_t histogram[16]);
// Cost in bits of table t with its description (not its selector nor form flag); desc: 16
// description words, then the symbol of each rank in bytes 64..79.
uint32_t ZarvoCompTableCost16(uint32_t t, uint8_t desc[80], const uint32_t histogram[16],
                              const uint8_t order[16], uint32_t *descBits);
struct ZarvoCompMergeEntry {
  uint32_t length, symbol;
};
void ZarvoCompMergeBits(ZarvoBitWriter *w, ZarvoCompMergeEntry *out,
                        const ZarvoCompMergeEntry *first, const ZarvoCompMergeEntry *second,
                        uint32_t n);
// Writes the cheapest table's selector and description; returns the chosen table's cost.
uint32_t ZarvoCompWriteBestTable16(ZarvoBitWriter *w, const uint32_t histogram[16],
                                   uint8_t codes[16], uint8_t lengths[16]);

// ---- choice lists and allocation
uint32_t ZarvoCompGen1LowerHull(ZarvoCompGen1Choice *e, uint32_t count);
uint32_t ZarvoCompGen1Staircase(ZarvoCompGen1Choice *e, uint32_t count);
uint32_t ZarvoCompGen1ThinChoices(ZarvoCompGen1Choice *e, uint32_t count, uint32_t limit);
uint32_t ZarvoCompGen1HullRecord(uint32_t count, uint8_t *types, uint16_t *params,
                                 uint32_t *costs, uint32_t *errors);
void ZarvoCompGen1AllocateBandwidth(ZarvoCompGen1BlockRecord *records, uint32_t count,
                                    uint32_t targetBytes);
void ZarvoCompGen1MergePlanes(ZarvoCompGen1BlockRecord *blocks, ZarvoCompGen1BlockRecord *regions,
                              uint32_t w, uint32_t h, uint32_t cw, uint32_t ch,
                              uint32_t lumaRegions, uint32_t chromaRegions, uint32_t f,
                              uint32_t targetBytes);

// ---- analysis
uint32_t ZarvoCompGen1BlockSse(const uint8_t *a, const uint8_t *b);
uint32_t ZarvoCompGen1FlatSse(const uint8_t *a, uint32_t v);
uint32_t ZarvoCompGen1BlockSad(const uint8_t *block, const uint8_t *ref, intptr_t pitch,
                               uint32_t best);
uint32_t ZarvoCompGen1UpSse(const uint8_t *half, const uint8_t *region16);
void ZarvoCompGen1SortBytes(uint8_t *v, uint32_t n);
void ZarvoCompGen1Downsample(uint8_t *half, const uint8_t *region16);
// Appends the block's choices to e (room for 64) and returns the pruned count. For a key frame
// prediction and colocated are null.
uint32_t ZarvoCompGen1BlockChoices(ZarvoCompGen1Choice *e, const uint8_t *block,
                                   const uint8_t *prediction, const uint8_t *colocated,
                                   const ZarvoCompGen1PlaneModel *m);
uint32_t ZarvoCompGen1RegionChoices(ZarvoCompGen1Choice *e, const uint8_t *region16,
                                    const uint8_t *reference16, const ZarvoCompGen1PlaneModel *m);
void ZarvoCompGen1MotionSearch(ZarvoCompGen1BlockRecord *r, const uint8_t *block,
                               const uint8_t *ref, uint32_t w, uint32_t h, uint32_t bx,
                               uint32_t by);
int ZarvoCompGen1AnalysePlane(ZarvoCompGen1BlockRecord *records, const uint8_t *src,
                              const uint8_t *ref, uint32_t w, uint32_t h, int key,
                              const ZarvoCompGen1PlaneModel *m);
int ZarvoCompGen1AnalyseHighPlane(ZarvoCompGen1BlockRecord *records, const uint8_t *src,
                                  const uint8_t *ref, uint32_t w, uint32_t h, int key,
                                  const ZarvoCompGen1PlaneModel *m);
// Shared with the plane coder: the two-colour mapping, the quantised DC limits.
void ZarvoCompGen1TwoColourMap(uint8_t *out, uint8_t *patterns, const uint8_t *block,
                               uint32_t param);
int16_t ZarvoCompGen1ClampDc(int32_t dc, int inter);
void ZarvoCompGen1LoadBlock(uint8_t *out, const uint8_t *plane, intptr_t pitch);
void ZarvoCompGen1StoreBlock(uint8_t *plane, intptr_t pitch, const uint8_t *in);
void ZarvoCompGen1StoreUpsampled(uint8_t *plane, intptr_t pitch, const uint8_t *in);

// ---- plane and frame
// Scratch bytes the plane coder needs for a plane of w x h.
uint64_t ZarvoCompGen1ScratchBytes(uint32_t w, uint32_t h);
// Returns the plane's stream size in bytes (a multiple of 4), or 0 when the output or the
// scratch space would overflow.
uint32_t ZarvoCompGen1EncodePlane(uint8_t *recon, uint8_t *out, uint32_t outBytes,
                                  ZarvoCompGen1State *s, const ZarvoCompGen1BlockRecord *blocks,
                                  const uint8_t *src, const uint8_t *ref, uint32_t w, uint32_t h,
                                  ZarvoCompGen1PlaneModel *m, uint32_t flags);
void ZarvoCompGen1InitModel(ZarvoCompGen1PlaneModel *m, int plane);
void ZarvoCompGen1PreparePlaneModel(ZarvoCompGen1PlaneModel *m);
void ZarvoCompGen1PlaneRate(ZarvoCompGen1PlaneModel *m, const uint8_t *src, const uint8_t *ref,
                            uint32_t w, uint32_t h);
uint32_t ZarvoCompGen1PlaneSse(const uint8_t *a, const uint8_t *b, uint32_t w, uint32_t h);
uint32_t ZarvoCompGen1EncodeFrame(ZarvoCompContext *c, uint32_t slot, uint32_t targetBytes,
                                  uint32_t sizes[4], uint32_t stats[4]);
void ZarvoCompGen1Free(ZarvoCompContext *c);
