// Whole-plane form of the generation-2 in-loop filter: smoothing, vertical lines, horizontal lines.
#include "zarvo/gen2/gen2_loopfilter.h"

#include <cstdlib>

#include "zarvo/gen2/gen2_dsp.h"
#include "zarvo/gen2/gen2_syntax.h"

namespace {

struct Plane {
  const ZarvoGen2LoopFilterFrame &f;
  bool chroma;
  uint8_t *px;
  int32_t pitch;
  const uint16_t *info;
  int cols8, rows8;  // 8x8 grid in the picture
  int codedRows8;    // 8x8 rows of whole block rows
  int blockCols;
  int perBlock;  // 8x8 blocks per 32x32 block side: 4 luma, 2 chroma

  uint16_t Word(int r, int c) const
  {
    return info[r * cols8 + c];
  }
  bool Intra(int r, int c) const
  {
    return Word(r, c) & 0x8000;
  }
  int Category(int r, int c) const
  {
    return (Word(r, c) >> 13) & 3;
  }
  const int32_t *Vectors(int r, int c) const
  {
    return f.vectors[(r / perBlock) * blockCols + c / perBlock];
  }
  // Quarter of the 32x32 block holding 8x8 block (r, c).
  int Quarter(int r, int c) const
  {
    return ((r % perBlock) * 2 / perBlock) * 2 + (c % perBlock) * 2 / perBlock;
  }
  bool Differ(int r1, int c1, int r2, int c2) const
  {
    const int32_t *a = Vectors(r1, c1), *b = Vectors(r2, c2);
    const int qa = Quarter(r1, c1), qb = Quarter(r2, c2);
    return std::abs(a[qa] - b[qb]) > 1 || std::abs(a[4 + qa] - b[4 + qb]) > 1;
  }
  bool LineFlagged(const uint8_t *flags, int line8) const
  {
    const int luma = chroma ? 2 * line8 : line8;  // index of the luma line 8k
    return flags[luma - 1] != 0;
  }
};

void Smooth(const Plane &p)
{
  const bool adaptive = p.f.frameWord & ZG2F_ADAPTIVE;
  alignas(16) int16_t t[8];
  for (int16_t &v : t) v = int16_t((p.f.frameWord & ZG2F_DEBLOCK_LEVEL) * 8);
  const bool midRow = p.codedRows8 > p.rows8;  // the picture ends inside a block row
  for (int r = 0; r < p.rows8; r++) {
    const int above = r > 0 ? r - 1 : r;
    const int below = r + 1 < p.rows8 || midRow ? r + 1 : r;
    for (int j = 0; j < p.cols8 / 2; j++) {
      int16_t rows[3][4];
      const int src[3] = {above, r, below};
      for (int k = 0; k < 3; k++)
        for (int i = 0; i < 4; i++) {
          const int c = 2 * j - 1 + i;
          rows[k][i] = c < 0 || c >= p.cols8 ? 0 : int16_t(p.Word(src[k], c));
        }
      auto flat = [&](int c) { return (p.Word(r, c) & 0xE000) == 0xE000; };
      const int index = (flat(2 * j) ? 1 : 0) | (flat(2 * j + 1) ? 2 : 0);
      if (!index) continue;
      const ZarvoSmoothFn fn = (adaptive ? ZarvoSmoothTable : ZarvoSmoothLegacyTable)[index].load();
      fn(rows[0], rows[1], rows[2], t, p.px + 8 * r * p.pitch + 16 * j, p.pitch);
    }
  }
}

void Vertical(const Plane &p)
{
  const int boundary = p.perBlock / 2;  // 8x8 columns between quarter boundaries
  for (int c = 1; c < p.cols8; c++) {
    if (p.LineFlagged(p.f.vFlags, c)) continue;
    for (int r = 0; r < p.rows8; r++) {
      int mask;
      if (p.Intra(r, c - 1) || p.Intra(r, c)) {
        mask = p.Category(r, c - 1) + 4 * p.Category(r, c);
      } else {
        if (c % boundary) continue;  // inside a quarter of a motion-compensated block
        mask = p.Differ(r, c - 1, r, c) ? 10 : 0;
      }
      ZarvoGen2FilterVerticalEdge(mask, p.px + 8 * r * p.pitch + 8 * c, p.pitch);
    }
  }
}

void Horizontal(const Plane &p)
{
  const int boundary = p.perBlock / 2;
  for (int r = 1; r < p.rows8; r++) {
    if (p.LineFlagged(p.f.hFlags, r)) continue;
    for (int c = 0; c < p.cols8; c += 2) {
      int masks[2];
      if (p.Intra(r - 1, c) || p.Intra(r, c)) {
        for (int h = 0; h < 2; h++) masks[h] = p.Category(r - 1, c + h) + 4 * p.Category(r, c + h);
      } else if (r % boundary) {
        continue;
      } else if (!p.chroma) {  // one quarter wide: the whole stretch at once
        masks[0] = masks[1] = p.Differ(r - 1, c, r, c) ? 10 : 0;
      } else {
        for (int h = 0; h < 2; h++) masks[h] = p.Differ(r - 1, c + h, r, c + h) ? 10 : 0;
      }
      ZarvoGen2FilterHorizontalEdge(p.px + (8 * r - 2) * p.pitch + 8 * c, p.pitch, masks[0],
                                    masks[1]);
    }
  }
}

}  // namespace

void ZarvoGen2LoopFilterPlane(const ZarvoGen2LoopFilterFrame &f, int kind, uint8_t *pixels,
                              int32_t pitch, const uint16_t *info)
{
  const bool chroma = kind == ZG2_FILTER_CHROMA;
  const int shift = chroma ? 4 : 3;
  const int blockRows = (f.height + 31) / 32;
  Plane p{f,
          chroma,
          pixels,
          pitch,
          info,
          f.width >> shift,
          f.height >> shift,
          blockRows * (chroma ? 2 : 4),
          f.width / 32,
          chroma ? 2 : 4};
  Smooth(p);
  if (kind == ZG2_FILTER_SMOOTH_ONLY) return;
  if (!(f.frameWord & ZG2F_NO_VERT_FLAGS)) Vertical(p);
  if (!(f.frameWord & ZG2F_NO_HORZ_FLAGS)) Horizontal(p);
}
