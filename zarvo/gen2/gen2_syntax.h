// Readers of the generation-2 frame syntax: frame word and slice layout, edge-line flags, block
// modes, quantisers, motion vectors with their prediction, coded-block patterns, DC values and AC
// levels of both syntaxes. The encoder's writers (zarvocomp/gen2) produce exactly what these read.
#pragma once

#include <cstdint>

#include "zarvo/gen2/gen2_bits.h"

// ZarvoGen2FrameWord bits.
enum : uint32_t {
  ZG2F_DEBLOCK_LEVEL = 0xFFu,
  ZG2F_ADAPTIVE = 1u << 13,
  ZG2F_NO_VERT_FLAGS = 1u << 14,
  ZG2F_NO_HORZ_FLAGS = 1u << 15,
  ZG2F_EDGE_FLAGS = 1u << 16,
  ZG2F_PHASE_CLAMP = 1u << 17,
  ZG2F_WIDE_DC = 1u << 18,
  ZG2F_CONST_ALPHA = 1u << 19,
  ZG2F_ALPHA_SHIFT = 24,
};

enum { ZARVO_GEN2_MAX_SLICES = 8 };

// Slice table: [1] slice count, [2] per-slice deblocking record size, [3..] end rows.
void ZarvoGen2GetSliceLayout(uint32_t magic, uint32_t videoFlags, uint32_t width, uint32_t height,
                             int32_t *table);

// Bytes before slice 0: the frame word and the offset table.
inline uint32_t ZarvoGen2FrameHeaderBytes(int sliceCount)
{
  return sliceCount <= 2 ? 8u : 4u * uint32_t(sliceCount);
}

struct ZarvoGen2FrameLayout {
  uint32_t frameWord;
  int sliceCount;
  // Where each slice starts, in bytes from the frame word. A slice whose offset is out of order or
  // beyond the frame starts at the frame's end, so that it reads zeros.
  uint32_t sliceStart[ZARVO_GEN2_MAX_SLICES];
};

// Reads the frame word and the offset table; false when the frame is shorter than them.
bool ZarvoGen2ParseFrame(const uint8_t *frame, uint32_t size, int sliceCount,
                         ZarvoGen2FrameLayout *out);

// Edge-line flags: one set of n flags (0 or 1 each).
void ZarvoGen2ReadEdgeFlags(ZarvoGen2Bits *b, int n, uint8_t *flags);

// Block modes. The adaptive list is reset to (2, 3, 1, 0) at every block row.
enum { ZG2_MODE_INTRA = 0, ZG2_MODE_COPY = 1, ZG2_MODE_MOTION = 2, ZG2_MODE_RESIDUAL = 3 };
struct ZarvoGen2ModeList {
  uint8_t mode[4];
};
void ZarvoGen2ResetModeList(ZarvoGen2ModeList *list);
int ZarvoGen2ReadModeAdaptive(ZarvoGen2Bits *b, ZarvoGen2ModeList *list);
int ZarvoGen2ReadModeLegacy(ZarvoGen2Bits *b);
// The list update both directions share: code index i was used.
void ZarvoGen2UpdateModeList(ZarvoGen2ModeList *list, int index);

// Quantiser differences, signed.
int ZarvoGen2ReadQuantAdaptive(ZarvoGen2Bits *b);
int ZarvoGen2ReadQuantLegacy(ZarvoGen2Bits *b);

// Adaptive quantiser contexts: per block column the (intra, inter) slots, with the values the
// previous block row ended with. Storage: two arrays of `cols` slot pairs owned by the caller.
struct ZarvoGen2QuantContext {
  int cols;
  uint8_t (*prev)[2];
  uint8_t (*cur)[2];
};
void ZarvoGen2QuantRowStart(ZarvoGen2QuantContext *c, bool noAbove);
// Slot s (0 intra, 1 inter) of column col after a coded difference d: (slot + d) mod 256.
uint8_t ZarvoGen2QuantApply(ZarvoGen2QuantContext *c, int col, int slot, int d);
// After block col: sets the prediction of column col + 1.
void ZarvoGen2QuantBlockDone(ZarvoGen2QuantContext *c, int col, bool noAbove);
void ZarvoGen2QuantRowEnd(ZarvoGen2QuantContext *c);

// Block position flags as the syntax uses them.
enum { ZG2_POS_NO_ABOVE = 1, ZG2_POS_FIRST_COLUMN = 2 };

// One component (x or y) of the stored vectors around a block.
struct ZarvoGen2VectorNeighbours {
  int32_t left[4];
  int32_t above[4];
  int32_t aboveLeft3;
};

// Prediction of quarter j from the values of the quarters decoded before it.
int32_t ZarvoGen2VectorPrediction(bool legacy, int position, int j, const int32_t *s,
                                  const ZarvoGen2VectorNeighbours &n);
// Order in which the quarters of a four-vector block are predicted.
const uint8_t *ZarvoGen2VectorOrder(bool legacy, int position);
// Prediction of a one-vector block (adaptive syntax).
int32_t ZarvoGen2OneVectorPrediction(int position, const ZarvoGen2VectorNeighbours &n);
// Reads a block's vectors: x[4] and y[4] in half-pel luma units.
void ZarvoGen2ReadVectors(ZarvoGen2Bits *b, bool legacy, int position,
                          const ZarvoGen2VectorNeighbours &nx, const ZarvoGen2VectorNeighbours &ny,
                          int32_t *x, int32_t *y);
// What an intra block of an inter frame stores: the four-vector prediction with zero residuals.
void ZarvoGen2IntraVectors(bool legacy, int position, const ZarvoGen2VectorNeighbours &n,
                           int32_t *s);
// The adaptive vector code and the legacy vector widths, exposed for the writers' cost estimates.
int32_t ZarvoGen2ReadVectorValue(ZarvoGen2Bits *b);

// Coded-block patterns against the history word of their plane and kind; bits 16 and up select
// the second AC table (adaptive) or carry the per-block table flags (legacy).
uint32_t ZarvoGen2ReadLumaPattern(ZarvoGen2Bits *b, bool legacy, uint32_t history, bool wideDc);
uint32_t ZarvoGen2ReadChromaPattern(ZarvoGen2Bits *b, bool legacy, uint32_t history);

// Adaptive DC residuals of `count` blocks: signed magnitude codes k (|k| 0..513) and residuals.
void ZarvoGen2ReadDcAdaptive(ZarvoGen2Bits *b, int count, int q, int32_t *codes,
                             int32_t *residuals);
// Residual of one adaptive magnitude code k at quantiser q.
int32_t ZarvoGen2DcResidual(int32_t k, int q);

// Legacy DC residuals: signed levels of `count` blocks (times LegacyDcScale[q] in use) and, for an
// intra element of a top-left block, the coded base.
struct ZarvoGen2LegacyDc {
  int32_t level[16];
  int width;
  bool hasBase;      // base bits were coded (t < 10)
  int32_t baseCode;  // signed g
};
void ZarvoGen2ReadDcLegacy(ZarvoGen2Bits *b, int count, int q, bool topLeftIntra,
                           ZarvoGen2LegacyDc *dc);
// Base of the first DC prediction of a top-left legacy intra element.
float ZarvoGen2LegacyDcBase(const ZarvoGen2LegacyDc &dc, int q, bool topLeftIntra);

// DC prediction of one element (16 blocks of the luma kind or 4 of chroma, index order).
// left: the DC values of column -1 (rows 0..), above: of row -1 (columns 0..), aboveLeft: (-1, -1).
struct ZarvoGen2DcNeighbours {
  bool hasLeft, hasAbove;
  int32_t left[4], above[4], aboveLeft;
};
void ZarvoGen2PredictDc(int count, const int32_t *residuals, const ZarvoGen2DcNeighbours &n,
                        int32_t base, int32_t lo, int32_t hi, int32_t *out);
struct ZarvoGen2DcNeighboursF {
  bool hasLeft, hasAbove;
  float left[4], above[4], aboveLeft;
};
void ZarvoGen2PredictDcLegacy(int count, const float *residuals, const ZarvoGen2DcNeighboursF &n,
                              float base, float lo, float hi, float *out);

// Adaptive AC levels of one 8x8 block. levels (by scan position, may be null) receives the signed
// levels; coef (adaptive index, may be null) the dequantised coefficients. Both must be zeroed by
// the caller. Returns the number of coded levels; *last receives the last position (0 if none).
int ZarvoGen2ReadAcAdaptive(ZarvoGen2Bits *b, bool tableB, const uint16_t *dequant, int q,
                            int32_t *levels, int16_t *coef, int *last);
// Adaptive AC levels of the coded blocks of one element: block i of `count` (4 or 16) is coded
// when bit i of the pattern is set, its table chosen by its quarter's pattern bits. Coded blocks'
// coef (and levels, when not null) are zeroed and filled; last and counts receive their last
// positions and numbers of levels. Uncoded blocks are left alone.
void ZarvoGen2ReadAcElement(ZarvoGen2Bits *b, uint32_t pattern, int count, const uint16_t *dequant,
                            int q, int16_t (*coef)[64], int32_t (*levels)[64], uint8_t *last,
                            uint8_t *counts);
// The same with the element's level factors by scan position, (1 << (q >> 2)) * D[scan[p]]
// (wrapping in 32 bits), as ZarvoGen2AcFactors gives them for the format's tables.
void ZarvoGen2ReadAcElementSet(ZarvoGen2Bits *b, uint32_t pattern, int count,
                               const uint32_t *factors, int16_t (*coef)[64], int32_t (*levels)[64],
                               uint8_t *last, uint8_t *counts);
// Level factors of dequantisation set `set` (ZarvoGen2DequantSet) at quantiser q (clamped to 0..36).
const uint32_t *ZarvoGen2AcFactors(int set, int q);
// Value of an adaptive level at index i: ((level * D[i]) << (q >> 2)) + 64) >> 7 in 32 bits.
int16_t ZarvoGen2DequantAdaptive(int32_t level, uint16_t d, int q);

// Legacy AC levels of one 8x8 block into levels[scan[p]] (zeroed by the caller); returns the
// number of non-zero levels.
int ZarvoGen2ReadAcLegacy(ZarvoGen2Bits *b, bool tableB, const uint8_t *scan, int32_t *levels);
