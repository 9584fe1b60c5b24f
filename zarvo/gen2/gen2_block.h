// Block-level syntax of generation 2: the contexts one slice call carries from block to block and
// row to row (mode list, quantiser slots and contexts, pattern histories, stored vectors), and the
// reading of a block's header and plane elements in the order the frame codes them.
#pragma once

#include <cstdint>

#include "zarvo/gen2/gen2_syntax.h"

enum {
  ZG2_PLANE_Y = 0,
  ZG2_PLANE_CR = 1,
  ZG2_PLANE_CB = 2,
  ZG2_PLANE_ALPHA = 3,
  ZG2_PLANE_HDR = 4
};
enum { ZG2_KIND_INTRA = 0, ZG2_KIND_INTER = 1 };

// Contexts of one slice call. Row storage (per block column) is owned by the caller.
struct ZarvoGen2SyntaxState {
  bool legacy, key, wideDc, alphaCoded, hdrCoded;
  // Adaptive syntax: whether ZarvoGen2ReadElement fills the elements' levels (set by init; the
  // decoder, which needs only the coefficients, clears it).
  bool keepLevels;
  int cols;
  ZarvoGen2ModeList modes;
  uint8_t legacyQ[8];             // luma, Cr, Cb, alpha intra; then the same inter
  uint32_t patternHistory[5][2];  // by plane and kind
  ZarvoGen2QuantContext quant;
  int32_t (*vecPrev)[8], (*vecCur)[8];  // per column: x of quarters 0..3, then y
};

// Storage for `cols` block columns.
struct ZarvoGen2SyntaxRows {
  uint8_t (*quant)[2];    // 2 * cols pairs
  int32_t (*vectors)[8];  // 2 * cols
};

// frameWord: ZarvoGen2FrameWord; alphaFlag, hdrFlag: the file's ZVF_ALPHA and ZVF_HDR.
void ZarvoGen2SyntaxInit(ZarvoGen2SyntaxState *s, const ZarvoGen2SyntaxRows &rows, int cols,
                         uint32_t frameWord, bool key, bool alphaFlag, bool hdrFlag);
void ZarvoGen2SyntaxRowStart(ZarvoGen2SyntaxState *s, bool noAbove);
void ZarvoGen2SyntaxBlockDone(ZarvoGen2SyntaxState *s, int col, bool noAbove);
void ZarvoGen2SyntaxRowEnd(ZarvoGen2SyntaxState *s);
// Neighbour vectors of the block in column col (x and y components).
void ZarvoGen2SyntaxVectorNeighbours(const ZarvoGen2SyntaxState *s, int col,
                                     ZarvoGen2VectorNeighbours *nx, ZarvoGen2VectorNeighbours *ny);

struct ZarvoGen2BlockHeader {
  int mode;
  int q;                 // adaptive: the block's quantiser of its coded slot, clamped to 0..36
  int32_t vx[4], vy[4];  // vectors of modes 2 and 3 (what the block stores in every mode)
};

// One plane element: pattern, quantiser, DC residuals and the AC levels of its coded blocks.
struct ZarvoGen2Element {
  uint32_t pattern;
  int q;
  int32_t dcCode[16];      // adaptive: magnitude codes
  int32_t dcResidual[16];  // adaptive: residuals (16-bit arithmetic is the decoder's)
  ZarvoGen2LegacyDc legacyDc;
  uint8_t last[16];       // adaptive: last coded position; legacy: 0
  uint8_t count[16];      // adaptive: coded levels; legacy: non-zero levels
  // Adaptive syntax: written for coded blocks only (an uncoded block's DC entry is the decoder's).
  int16_t coef[16][64];   // adaptive: dequantised coefficients (index 8u + v); DC entry 0
  int32_t level[16][64];  // adaptive (with keepLevels): levels by scan position; legacy: by index 8v + u
};

inline int ZarvoGen2ElementBlocks(int plane)
{
  return plane == ZG2_PLANE_CR || plane == ZG2_PLANE_CB ? 4 : 16;
}

// Mode, vectors and (adaptive) quantiser; stores the block's vectors for its neighbours.
void ZarvoGen2ReadBlockHeader(ZarvoGen2SyntaxState *s, ZarvoGen2Bits *b, int col, int position,
                              ZarvoGen2BlockHeader *h);
// One element of a plane and kind; q is the block's quantiser (adaptive) and ignored for legacy,
// which reads its own. topLeft: the block is top-left (legacy intra base).
void ZarvoGen2ReadElement(ZarvoGen2SyntaxState *s, ZarvoGen2Bits *b, int plane, int kind, int q,
                          bool topLeft, ZarvoGen2Element *e);

// ZarvoGen2ReadElement of the adaptive syntax (defined with the readers it inlines, one bit cache
// for the pattern, the DC residuals and the AC levels).
void ZarvoGen2ReadElementAdaptive(ZarvoGen2SyntaxState *s, ZarvoGen2Bits *b, int plane, int kind,
                                  int q, ZarvoGen2Element *e);

// The whole syntax of one block, for callers that parse before they reconstruct: which elements
// a block carries, in order, follows from the header.
struct ZarvoGen2BlockSyntax {
  ZarvoGen2BlockHeader header;
  bool chromaCoded;  // adaptive mode 3: the chroma residual bit
  bool present[5];
  ZarvoGen2Element element[5];
};
void ZarvoGen2ReadBlock(ZarvoGen2SyntaxState *s, ZarvoGen2Bits *b, int col, int position,
                        ZarvoGen2BlockSyntax *block);
// Which planes a block of this mode codes, in coding order; chromaCoded applies to adaptive mode 3.
int ZarvoGen2BlockPlanes(const ZarvoGen2SyntaxState *s, int mode, bool chromaCoded, int *planes);
