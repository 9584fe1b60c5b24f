// Block-level syntax of generation 2: contexts and the reading of block headers and elements.
#include "zarvo/gen2/gen2_block.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstring>

#include "zarvo/gen2/gen2_dsp.h"

// Parses one block at a time from a generation-2 bit stream, keeping the prediction state that
// blocks take from their neighbours and predecessors. The state is set up once, restarted before
// each row and closed after it, since closing swaps the current and previous vector rows. Within a
// row, blocks go left to right: a header leaves its vectors in the current row, where the next
// column and the row below find them. The header's mode then decides which planes have elements,
// and the legacy flag decides which of two element syntaxes reads them.
void ZarvoGen2SyntaxInit(ZarvoGen2SyntaxState *s, const ZarvoGen2SyntaxRows &rows, int cols,
                         uint32_t frameWord, bool key, bool alphaFlag, bool hdrFlag)
{
  s->legacy = !(frameWord & ZG2F_ADAPTIVE);
  s->key = key;
  s->wideDc = (frameWord & ZG2F_WIDE_DC) != 0;
  s->alphaCoded = alphaFlag && !(frameWord & ZG2F_CONST_ALPHA);
  s->hdrCoded = hdrFlag && !s->legacy;
  s->keepLevels = true;
  s->cols = cols;
  // One buffer of 2 x cols entries is split in two, and both halves start at 16.
  s->quant = ZarvoGen2QuantContext{cols, rows.quant, rows.quant + cols};
  memset(rows.quant, 16, sizeof(rows.quant[0]) * 2 * size_t(cols));
  s->vecPrev = rows.vectors;
  s->vecCur = rows.vectors + cols;
  // Zeroing both rows makes the first row of blocks see zero vectors above it.
  memset(rows.vectors, 0, sizeof(rows.vectors[0]) * 2 * size_t(cols));
}

void ZarvoGen2SyntaxRowStart(ZarvoGen2SyntaxState *s, bool noAbove)
{
  ZarvoGen2ResetModeList(&s->modes);
  // Legacy quantisers and pattern predictions do not carry over from the row before, unlike the
  // vectors.
  memset(s->legacyQ, 8, sizeof(s->legacyQ));
  memset(s->patternHistory, 0, sizeof(s->patternHistory));
  ZarvoGen2QuantRowStart(&s->quant, noAbove);
}

void ZarvoGen2SyntaxBlockDone(ZarvoGen2SyntaxState *s, int col, bool noAbove)
{
  if (!s->legacy) ZarvoGen2QuantBlockDone(&s->quant, col, noAbove);
}

void ZarvoGen2SyntaxRowEnd(ZarvoGen2SyntaxState *s)
{
  ZarvoGen2QuantRowEnd(&s->quant);
  // The new current row still holds older vectors, but they are not read: each header stores its
  // own column before the next column looks left.
  std::swap(s->vecPrev, s->vecCur);
}

namespace {

// The per-block pieces below are inline in the block reader (one call per block, not one per
// piece) and behind their public names for the writer and the tests.
inline __attribute__((always_inline)) void VectorNeighbours(const ZarvoGen2SyntaxState *s, int col,
                                                            ZarvoGen2VectorNeighbours *nx,
                                                            ZarvoGen2VectorNeighbours *ny)
{
  // Out-of-picture neighbours are never used by the prediction of such a block; they read 0.
  static const int32_t kZero[8] = {};
  const int32_t *left = col > 0 ? s->vecCur[col - 1] : kZero;
  const int32_t *above = s->vecPrev[col];
  const int32_t *aboveLeft = col > 0 ? s->vecPrev[col - 1] : kZero;
  // Four values at a time (a loop of single copies stays one value at a time: the stores
  // might alias the stored rows).
  memcpy(nx->left, left, sizeof(nx->left));
  memcpy(ny->left, left + 4, sizeof(ny->left));
  memcpy(nx->above, above, sizeof(nx->above));
  memcpy(ny->above, above + 4, sizeof(ny->above));
  // Entries 0..3 of a stored block are x and 4..7 are y, so the last value of each half is 3 and
  // 7.
  nx->aboveLeft3 = aboveLeft[3];
  ny->aboveLeft3 = aboveLeft[7];
}

inline __attribute__((always_inline)) void ReadHeader(ZarvoGen2SyntaxState *s, ZarvoGen2Bits *b,
                                                      int col, int position,
                                                      ZarvoGen2BlockHeader *h)
{
  // Key frames spend no bits on the mode.
  h->mode = s->key      ? ZG2_MODE_INTRA
            : s->legacy ? ZarvoGen2ReadModeLegacy(b)
                        : ZarvoGen2ReadModeAdaptive(b, &s->modes);
  ZarvoGen2VectorNeighbours nx, ny;
  VectorNeighbours(s, col, &nx, &ny);
  if (h->mode == ZG2_MODE_MOTION || h->mode == ZG2_MODE_RESIDUAL) {
    ZarvoGen2ReadVectors(b, s->legacy, position, nx, ny, h->vx, h->vy);
  } else if (h->mode == ZG2_MODE_INTRA && !s->key) {
    // The stream carries no vectors here; they are derived from the neighbours alone, so that
    // later blocks have something to predict from.
    ZarvoGen2IntraVectors(s->legacy, position, nx, h->vx);
    ZarvoGen2IntraVectors(s->legacy, position, ny, h->vy);
  } else {
    _mm_storeu_si128(reinterpret_cast<__m128i *>(h->vx), _mm_setzero_si128());
    _mm_storeu_si128(reinterpret_cast<__m128i *>(h->vy), _mm_setzero_si128());
  }
  // Four values a store (as copies they become library calls: the rows might alias the header).
  int32_t *stored = s->vecCur[col];
  // Stored for every mode, zeros included, because the blocks to the right and below read this
  // entry whatever the mode was.
  _mm_storeu_si128(reinterpret_cast<__m128i *>(stored),
                   _mm_loadu_si128(reinterpret_cast<const __m128i *>(h->vx)));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(stored + 4),
                   _mm_loadu_si128(reinterpret_cast<const __m128i *>(h->vy)));
  // Stays 0 in legacy mode, where each element reads its own quantiser.
  h->q = 0;
  if (!s->legacy && (h->mode == ZG2_MODE_INTRA || h->mode == ZG2_MODE_RESIDUAL)) {
    const int slot = h->mode == ZG2_MODE_INTRA ? 0 : 1;
    const uint8_t q = ZarvoGen2QuantApply(&s->quant, col, slot, ZarvoGen2ReadQuantAdaptive(b));
    // The limit applies to the header's copy only: a returned 40 gives 36 here.
    h->q = std::min<int>(q, 36);  // the tables index with it
  }
}

inline __attribute__((always_inline)) int Planes(const ZarvoGen2SyntaxState *s, int mode,
                                                 bool chromaCoded, int *planes)
{
  int n = 0;
  if (mode == ZG2_MODE_COPY || mode == ZG2_MODE_MOTION) return 0;
  planes[n++] = ZG2_PLANE_Y;
  // The list is in stream order, luma first, and holds at most five planes. The chroma flag counts
  // only for adaptive blocks that are not intra.
  if (mode == ZG2_MODE_INTRA || s->legacy || chromaCoded) {
    planes[n++] = ZG2_PLANE_CR;
    planes[n++] = ZG2_PLANE_CB;
  }
  if (s->alphaCoded) planes[n++] = ZG2_PLANE_ALPHA;
  if (s->hdrCoded) planes[n++] = ZG2_PLANE_HDR;
  return n;
}

}  // namespace

void ZarvoGen2SyntaxVectorNeighbours(const ZarvoGen2SyntaxState *s, int col,
                                     ZarvoGen2VectorNeighbours *nx, ZarvoGen2VectorNeighbours *ny)
{
  VectorNeighbours(s, col, nx, ny);
}

void ZarvoGen2ReadBlockHeader(ZarvoGen2SyntaxState *s, ZarvoGen2Bits *b, int col, int position,
                              ZarvoGen2BlockHeader *h)
{
  ReadHeader(s, b, col, position, h);
}

namespace {

// The legacy element: pattern, quantiser, DC levels and the AC levels of its coded blocks.
__attribute__((noinline)) void ReadElementLegacy(ZarvoGen2SyntaxState *s, ZarvoGen2Bits *b,
                                                 int plane, int kind, bool topLeft,
                                                 ZarvoGen2Element *e)
{
  const bool chroma = plane == ZG2_PLANE_CR || plane == ZG2_PLANE_CB;
  const int count = chroma ? 4 : 16;
  // Each plane and kind predicts its pattern from the last one read for the same pair.
  uint32_t &history = s->patternHistory[plane][kind];
  e->pattern = chroma ? ZarvoGen2ReadChromaPattern(b, true, history)
                      : ZarvoGen2ReadLumaPattern(b, true, history, s->wideDc);
  history = e->pattern;
  memset(e->last, 0, sizeof(e->last));
  memset(e->count, 0, sizeof(e->count));
  // Only the blocks in use are cleared; for chroma, levels from index 4 up keep their old
  // contents.
  memset(e->level, 0, sizeof(e->level[0]) * size_t(count));
  uint8_t &slot = s->legacyQ[(plane & 3) + 4 * kind];
  slot = uint8_t(slot + ZarvoGen2ReadQuantLegacy(b));
  // The slot keeps the unlimited sum: 14 plus 3 stores 17 and uses 15, and a following change of
  // -4 then gives 13, not 11.
  e->q = std::min<int>(slot, 15);
  // DC levels are read for all count blocks, whatever the pattern says, and come before any AC
  // level.
  ZarvoGen2ReadDcLegacy(b, count, e->q, kind == ZG2_KIND_INTRA && topLeft, &e->legacyDc);
  const uint8_t *scan = chroma ? ZarvoGen2LegacyChromaScan : ZarvoGen2LegacyLumaScan;
  for (int i = 0; i < count; i++) {
    if (!(e->pattern >> i & 1)) continue;
    // The low 16 bits mark coded blocks and the high 16 choose their table: 0x00020003 codes
    // blocks 0 and 1, with table B for block 1 only.
    const bool tableB = (e->pattern >> (16 + i)) & 1;
    e->count[i] = uint8_t(ZarvoGen2ReadAcLegacy(b, tableB, scan, e->level[i]));
  }
}

}  // namespace

void ZarvoGen2ReadElement(ZarvoGen2SyntaxState *s, ZarvoGen2Bits *b, int plane, int kind, int q,
                          bool topLeft, ZarvoGen2Element *e)
{
  // The legacy reader has no use for q, nor the adaptive one for topLeft.
  if (s->legacy)
    ReadElementLegacy(s, b, plane, kind, topLeft, e);
  else
    ZarvoGen2ReadElementAdaptive(s, b, plane, kind, q, e);
}

int ZarvoGen2BlockPlanes(const ZarvoGen2SyntaxState *s, int mode, bool chromaCoded, int *planes)
{
  return Planes(s, mode, chromaCoded, planes);
}

void ZarvoGen2ReadBlock(ZarvoGen2SyntaxState *s, ZarvoGen2Bits *b, int col, int position,
                        ZarvoGen2BlockSyntax *block)
{
  ReadHeader(s, b, col, position, &block->header);
  const int mode = block->header.mode;
  const int kind = mode == ZG2_MODE_INTRA ? ZG2_KIND_INTRA : ZG2_KIND_INTER;
  // An exact match: both flags must be set and no other.
  const bool topLeft = position == (ZG2_POS_NO_ABOVE | ZG2_POS_FIRST_COLUMN);
  // Cleared before the early return, so a block without elements reports none; an element whose
  // flag is false may hold data from an earlier block.
  std::fill(block->present, block->present + 5, false);
  block->chromaCoded = true;
  if (mode == ZG2_MODE_COPY || mode == ZG2_MODE_MOTION) return;
  // Adaptive mode 3 reads its chroma bit between the luma and the chroma elements.
  ZarvoGen2ReadElement(s, b, ZG2_PLANE_Y, kind, block->header.q, topLeft, &block->element[0]);
  block->present[ZG2_PLANE_Y] = true;
  if (!s->legacy && mode == ZG2_MODE_RESIDUAL) block->chromaCoded = ZarvoGen2ReadBit(b) != 0;
  int planes[5];
  const int n = Planes(s, mode, block->chromaCoded, planes);
  // Starts at 1 because entry 0 is luma, which is already read.
  for (int i = 1; i < n; i++) {
    ZarvoGen2ReadElement(s, b, planes[i], kind, block->header.q, topLeft,
                         &block->element[planes[i]]);
    block->present[planes[i]] = true;
  }
}
