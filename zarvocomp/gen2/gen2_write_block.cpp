// Block-level writers of generation 2: headers and plane elements with the reader's contexts.
#include <algorithm>

#include "zarvo/gen2/gen2_dsp.h"
#include "zarvocomp/gen2/gen2_write.h"

// Writes one block in the order header, luma element, optional chroma flag, then the other planes
// the mode codes. The syntax state carries vectors, quantisers and pattern words from one call to
// the next, so blocks must be written in coding order. A false result means the vectors could not
// be written, with the mode possibly already in the stream.
bool ZarvoGen2WriteBlockHeader(ZarvoGen2SyntaxState *s, ZarvoBitWriter *w, int col, int position,
                               const ZarvoGen2BlockHeader &h)
{
  if (!s->key) {
    if (s->legacy)
      ZarvoGen2WriteModeLegacy(w, h.mode);
    else
      ZarvoGen2WriteModeAdaptive(w, &s->modes, h.mode);
  }
  ZarvoGen2VectorNeighbours nx, ny;
  ZarvoGen2SyntaxVectorNeighbours(s, col, &nx, &ny);
  // Eight values per column: four x components, then four y. Each mode sets them, since later
  // blocks take their neighbours from here.
  int32_t *stored = s->vecCur[col];
  if (h.mode == ZG2_MODE_MOTION || h.mode == ZG2_MODE_RESIDUAL) {
    if (!ZarvoGen2WriteVectors(w, s->legacy, position, nx, ny, h.vx, h.vy)) return false;
    std::copy(h.vx, h.vx + 4, stored);
    std::copy(h.vy, h.vy + 4, stored + 4);
  } else if (h.mode == ZG2_MODE_INTRA && !s->key) {
    ZarvoGen2IntraVectors(s->legacy, position, nx, stored);
    ZarvoGen2IntraVectors(s->legacy, position, ny, stored + 4);
  } else {
    // Copy blocks, and intra blocks of key frames, leave zero vectors.
    std::fill(stored, stored + 8, 0);
  }
  if (!s->legacy && (h.mode == ZG2_MODE_INTRA || h.mode == ZG2_MODE_RESIDUAL)) {
    const int slot = h.mode == ZG2_MODE_INTRA ? 0 : 1;
    // The difference wraps to a signed byte: 200 becomes -56. The same wrapped value is written
    // and applied to the state.
    const int d = int(int8_t(uint8_t(h.q - s->quant.cur[col][slot])));
    ZarvoGen2WriteQuantAdaptive(w, d);
    ZarvoGen2QuantApply(&s->quant, col, slot, d);
  }
  return true;
}

void ZarvoGen2WriteElement(ZarvoGen2SyntaxState *s, ZarvoBitWriter *w, int plane, int kind,
                           bool topLeft, const ZarvoGen2Element &e)
{
  const bool chroma = plane == ZG2_PLANE_CR || plane == ZG2_PLANE_CB;
  const int count = chroma ? 4 : 16;
  // Held by reference: the old word is the context for writing this pattern, and only then is it
  // replaced.
  uint32_t &history = s->patternHistory[plane][kind];
  if (chroma)
    ZarvoGen2WriteChromaPattern(w, s->legacy, history, e.pattern);
  else
    ZarvoGen2WriteLumaPattern(w, s->legacy, history, s->wideDc, e.pattern);
  history = e.pattern;
  if (s->legacy) {
    // Legacy elements code q as a difference from the last q left in this slot.
    uint8_t &slot = s->legacyQ[(plane & 3) + 4 * kind];
    ZarvoGen2WriteQuantLegacy(w, e.q - slot);
    slot = uint8_t(e.q);
    ZarvoGen2WriteDcLegacy(w, count, e.q, kind == ZG2_KIND_INTRA && topLeft, e.legacyDc.level,
                           e.legacyDc.baseCode);
    const uint8_t *scan = chroma ? ZarvoGen2LegacyChromaScan : ZarvoGen2LegacyLumaScan;
    for (int i = 0; i < count; i++)
      if (e.pattern >> i & 1)
        ZarvoGen2WriteAcLegacy(w, (e.pattern >> (16 + i)) & 1, scan, e.level[i]);
    return;
  }
  ZarvoGen2WriteDcAdaptive(w, count, e.dcCode);
  for (int i = 0; i < count; i++) {
    if (!(e.pattern >> i & 1)) continue;
    const int quarter = chroma ? 0 : i >> 2;
    // For block 9 the quarter is 2 and the shift 8, so the flag is set when any of pattern bits 24
    // to 31 is.
    ZarvoGen2WriteAcAdaptive(w, (e.pattern >> (4 * quarter)) > 0xFFFF, e.level[i]);
  }
}

bool ZarvoGen2WriteBlock(ZarvoGen2SyntaxState *s, ZarvoBitWriter *w, int col, int position,
                         const ZarvoGen2BlockSyntax &block)
{
  if (!ZarvoGen2WriteBlockHeader(s, w, col, position, block.header)) return false;
  const int mode = block.header.mode;
  if (mode == ZG2_MODE_COPY || mode == ZG2_MODE_MOTION) return true;
  const int kind = mode == ZG2_MODE_INTRA ? ZG2_KIND_INTRA : ZG2_KIND_INTER;
  // An exact match: any further position flag makes this false.
  const bool topLeft = position == (ZG2_POS_NO_ABOVE | ZG2_POS_FIRST_COLUMN);
  ZarvoGen2WriteElement(s, w, ZG2_PLANE_Y, kind, topLeft, block.element[ZG2_PLANE_Y]);
  if (!s->legacy && mode == ZG2_MODE_RESIDUAL) ZarvoBitWriterPut(w, block.chromaCoded, 1);
  int planes[5];
  const int n = ZarvoGen2BlockPlanes(s, mode, block.chromaCoded, planes);
  // Starts at 1 because luma was written before the chroma flag.
  for (int i = 1; i < n; i++)
    ZarvoGen2WriteElement(s, w, planes[i], kind, topLeft, block.element[planes[i]]);
  return true;
}
