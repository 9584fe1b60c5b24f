// Writers of the generation-2 frame syntax: every element the readers of zarvo/gen2/gen2_syntax.h
// take, written the way the generation-2 encoder codes it.
#pragma once

#include <cstdint>

#include "zarvo/gen2/gen2_syntax.h"
#include "zarvocomp/bits.h"

// Frame word and offset table (ZarvoGen2FrameHeaderBytes(n) bytes); offsets of slices 1..n-1.
void ZarvoGen2PutFrameHeader(uint8_t *out, uint32_t frameWord, int sliceCount,
                             const uint32_t *sliceOffsets);

// One set of n edge-line flags, plain or run-length coded, whichever is shorter.
void ZarvoGen2WriteEdgeFlags(ZarvoBitWriter *w, int n, const uint8_t *flags);

void ZarvoGen2WriteModeAdaptive(ZarvoBitWriter *w, ZarvoGen2ModeList *list, int mode);
void ZarvoGen2WriteModeLegacy(ZarvoBitWriter *w, int mode);

// Quantiser differences: |d| <= 36 (adaptive) or <= 15 (legacy).
void ZarvoGen2WriteQuantAdaptive(ZarvoBitWriter *w, int d);
void ZarvoGen2WriteQuantLegacy(ZarvoBitWriter *w, int d);

// A block's vectors against the same neighbours the reader predicts from. The adaptive syntax uses
// the one-vector form when all quarters agree. False when a residual is too large for the syntax
// (adaptive: above 65535; legacy: above 1023, or a top-left block whose spread exceeds the base).
bool ZarvoGen2WriteVectors(ZarvoBitWriter *w, bool legacy, int position,
                           const ZarvoGen2VectorNeighbours &nx, const ZarvoGen2VectorNeighbours &ny,
                           const int32_t *x, const int32_t *y);
void ZarvoGen2WriteVectorValue(ZarvoBitWriter *w, int32_t v);

// Patterns: value is what the reader returns (pattern bits 0..15 or 0..3, flags above).
void ZarvoGen2WriteLumaPattern(ZarvoBitWriter *w, bool legacy, uint32_t history, bool wideDc,
                               uint32_t value);
void ZarvoGen2WriteChromaPattern(ZarvoBitWriter *w, bool legacy, uint32_t history, uint32_t value);

// Adaptive DC residual codes k (|k| <= 513), one per block.
void ZarvoGen2WriteDcAdaptive(ZarvoBitWriter *w, int count, const int32_t *codes);
// Legacy DC levels (|level| <= 1023) and, for an intra element of a top-left block, the base code
// (written when the syntax has room for it: false if it has none and baseCode is not 0, or the
// code does not fit).
bool ZarvoGen2WriteDcLegacy(ZarvoBitWriter *w, int count, int q, bool topLeftIntra,
                            const int32_t *levels, int32_t baseCode);

// AC levels of one 8x8 block by scan position 1..63 (adaptive: |level| <= 1025, at least one
// non-zero; legacy: by coefficient index through the scan, |level| <= 1025).
void ZarvoGen2WriteAcAdaptive(ZarvoBitWriter *w, bool tableB, const int32_t *levelsByPosition);
void ZarvoGen2WriteAcLegacy(ZarvoBitWriter *w, bool tableB, const uint8_t *scan,
                            const int32_t *levels);

// Block level: the same contexts as the reader (zarvo/gen2/gen2_block.h), advanced the same way.
#include "zarvo/gen2/gen2_block.h"

// Mode, vectors and (adaptive) quantiser difference; false when the vectors are not codable.
bool ZarvoGen2WriteBlockHeader(ZarvoGen2SyntaxState *s, ZarvoBitWriter *w, int col, int position,
                               const ZarvoGen2BlockHeader &h);
void ZarvoGen2WriteElement(ZarvoGen2SyntaxState *s, ZarvoBitWriter *w, int plane, int kind,
                           bool topLeft, const ZarvoGen2Element &e);
// A whole block: header and the elements its mode codes.
bool ZarvoGen2WriteBlock(ZarvoGen2SyntaxState *s, ZarvoBitWriter *w, int col, int position,
                         const ZarvoGen2BlockSyntax &block);
