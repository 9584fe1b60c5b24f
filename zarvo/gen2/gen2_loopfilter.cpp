// Generation-2 in-loop filter: flat-block smoothing, vertical lines, horizontal lines, band by
// band or over a whole plane.
#include "zarvo/gen2/gen2_loopfilter.h"

#include <emmintrin.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <utility>

#include "zarvo/gen2/gen2_dsp.h"
#include "zarvo/gen2/gen2_syntax.h"

namespace {

struct Geometry {
  bool chroma;
  int cols8, rows8;  // 8x8 grid in the picture
  bool midRow;       // the picture ends inside a block row
  int blockCols, perBlock;
};

Geometry GeometryOf(const ZarvoGen2FilterBands &b)
{
  const bool chroma = b.kind == ZG2_FILTER_CHROMA;
  const int shift = chroma ? 4 : 3;
  const int rows8 = b.f->height >> shift;
  const int coded = (b.f->height + 31) / 32 * (chroma ? 2 : 4);
  return {chroma, b.f->width >> shift, rows8, coded > rows8, b.f->width / 32, chroma ? 2 : 4};
}

inline bool Intra(uint16_t w)
{
  return w & 0x8000;
}

inline int Category(uint16_t w)
{
  return (w >> 13) & 3;
}

bool LineFlagged(const Geometry &g, const uint8_t *flags, int line8)
{
  return flags[(g.chroma ? 2 * line8 : line8) - 1] != 0;
}

// Two quarters' vectors differ by more than one half sample in x or y.
inline bool VectorsDiffer(const int32_t *va, int qa, const int32_t *vb, int qb)
{
  return std::abs(va[qa] - vb[qb]) > 1 || std::abs(va[4 + qa] - vb[4 + qb]) > 1;
}

// Quarter (0..3) of its 32x32 block that holds 8x8 block (r, c); perBlock is 2 or 4.
inline int QuarterOf(const Geometry &g, int r, int c)
{
  const int half = g.perBlock >> 1;
  return ((r & (g.perBlock - 1)) >= half ? 2 : 0) + ((c & (g.perBlock - 1)) >= half ? 1 : 0);
}

const uint16_t *WholeRow(void *source, int r)
{
  const auto *s = static_cast<const std::pair<const uint16_t *, int> *>(source);
  return s->first + r * s->second;
}

struct WholePlane {
  std::pair<const uint16_t *, int> words;
  const ZarvoGen2LoopFilterFrame *f;
};

const int32_t *WholeVectors(void *source, int br, int bc)
{
  const auto *w = static_cast<const WholePlane *>(source);
  return w->f->vectors[br * (w->f->width / 32) + bc];
}

const uint16_t *WholeWords(void *source, int r)
{
  return WholeRow(&static_cast<WholePlane *>(source)->words, r);
}

}  // namespace

void ZarvoGen2SmoothBand(const ZarvoGen2FilterBands &b, int r)
{
  const Geometry g = GeometryOf(b);
  const bool adaptive = b.f->frameWord & ZG2F_ADAPTIVE;
  alignas(16) int16_t t[8];
  for (int16_t &v : t) v = int16_t((b.f->frameWord & ZG2F_DEBLOCK_LEVEL) * 8);
  const uint16_t *cur = b.rowWords(b.source, r);
  const uint16_t *above = r > 0 ? b.rowWords(b.source, r - 1) : cur;
  const uint16_t *below = r + 1 < g.rows8 || g.midRow ? b.rowWords(b.source, r + 1) : cur;
  const uint16_t *src[3] = {above, cur, below};
  const int pairs = g.cols8 / 2;
  const std::atomic<ZarvoSmoothFn> *table = adaptive ? ZarvoSmoothTable : ZarvoSmoothLegacyTable;
  const int16_t *words[3];
  for (int k = 0; k < 3; k++) words[k] = reinterpret_cast<const int16_t *>(src[k]);
  uint8_t *const band = b.pixels + 8 * r * b.pitch;
  // Flat blocks are found eight words at a time into a mask of 64 words; only the pairs that hold
  // one are visited.
  const __m128i flags = _mm_set1_epi16(int16_t(0xE000));
  auto flatLanes = [&](int c) {
    const __m128i w = _mm_and_si128(_mm_loadu_si128((const __m128i *)(cur + c)), flags);
    return _mm_cmpeq_epi16(w, flags);
  };
  for (int base = 0; base < 2 * pairs; base += 64) {
    const int end = std::min(2 * pairs, base + 64);
    uint64_t flat = 0;
    int c = base;
    for (; c + 16 <= end; c += 16)
      flat |= uint64_t(uint32_t(_mm_movemask_epi8(_mm_packs_epi16(flatLanes(c), flatLanes(c + 8)))))
              << (c - base);
    for (; c + 8 <= end; c += 8)
      flat |= uint64_t(uint32_t(
                  _mm_movemask_epi8(_mm_packs_epi16(flatLanes(c), _mm_setzero_si128()))))
              << (c - base);
    for (; c < end; c++) flat |= uint64_t((cur[c] & 0xE000) == 0xE000) << (c - base);
    // One bit per pair (at its left word) that has a flat block.
    uint64_t visit = (flat | flat >> 1) & 0x5555555555555555ull;
    while (visit) {
      const unsigned bit = unsigned(__builtin_ctzll(visit));
      visit &= visit - 1;
      const int j = int((unsigned(base) + bit) >> 1), index = int(flat >> bit & 3);
      // Inside the row the kernel reads the words in place; at the picture's sides from a copy
      // with zeros beyond the edge.
      int16_t rows[3][4];
      const int16_t *in[3];
      if (j > 0 && 2 * j + 2 < g.cols8) {
        for (int k = 0; k < 3; k++) in[k] = words[k] + 2 * j - 1;
      } else {
        for (int k = 0; k < 3; k++) {
          for (int i = 0; i < 4; i++) {
            const int col = 2 * j - 1 + i;
            rows[k][i] = col < 0 || col >= g.cols8 ? 0 : words[k][col];
          }
          in[k] = rows[k];
        }
      }
      table[index].load(std::memory_order_relaxed)(in[0], in[1], in[2], t, band + 16 * j,
                                                   b.pitch);
    }
  }
}

void ZarvoGen2VerticalBand(const ZarvoGen2FilterBands &b, int r)
{
  if (b.kind == ZG2_FILTER_SMOOTH_ONLY || (b.f->frameWord & ZG2F_NO_VERT_FLAGS)) return;
  const Geometry g = GeometryOf(b);
  const uint16_t *w = b.rowWords(b.source, r);
  const int boundary = g.perBlock / 2;  // 8x8 columns between quarter boundaries: 1 or 2
  const int shift = g.perBlock == 4 ? 2 : 1, blockRow = r >> shift;
  const int rowQuarter = (r & (g.perBlock - 1)) >= boundary ? 2 : 0;
  // The vectors of the block left of the current line and of the block holding it: each block's
  // are looked up once per band.
  const int32_t *left = nullptr, *here = nullptr;
  int hereCol = -1;
  // Flags of luma lines: a chroma line 8c lies on luma line 16c.
  const uint8_t *const flags = b.f->vFlags - 1;
  const int flagStep = g.chroma ? 2 : 1;
  for (int c = 1; c < g.cols8; c++) {
    if (flags[flagStep * c]) continue;
    int mask;
    if (Intra(w[c - 1]) || Intra(w[c])) {
      mask = Category(w[c - 1]) + 4 * Category(w[c]);
    } else {
      if (c & (boundary - 1)) continue;  // inside a quarter of a motion-compensated block
      const int col = c >> shift;
      if (hereCol != col) {
        left = hereCol == col - 1 ? here : b.blockVectors(b.source, blockRow, col - 1);
        here = b.blockVectors(b.source, blockRow, col);
        hereCol = col;
      }
      // At a block boundary the left block's right quarter; inside, the block's left quarter.
      const bool atBlock = (c & (g.perBlock - 1)) == 0;
      mask = VectorsDiffer(atBlock ? left : here, rowQuarter + 1, here, rowQuarter) ? 10 : 0;
    }
    if (!ZarvoGen2EdgeMasks[mask & 15]) continue;
    ZarvoGen2FilterVerticalEdge(mask, b.pixels + 8 * r * b.pitch + 8 * c, b.pitch);
  }
}

bool ZarvoGen2HorizontalLine(const ZarvoGen2FilterBands &b, int r, uint8_t *bytes)
{
  const Geometry g = GeometryOf(b);
  if (b.kind == ZG2_FILTER_SMOOTH_ONLY || (b.f->frameWord & ZG2F_NO_HORZ_FLAGS) || r <= 0 ||
      r >= g.rows8 || LineFlagged(g, b.f->hFlags, r))
    return false;
  const uint16_t *up = b.rowWords(b.source, r - 1), *down = b.rowWords(b.source, r);
  const int boundary = g.perBlock / 2;
  // The vectors of the blocks above and below the line, looked up once per block column.
  const int shift = g.perBlock == 4 ? 2 : 1;
  const int32_t *va = nullptr, *vb = nullptr;
  int vectorsCol = -1;
  for (int c = 0; c < g.cols8; c += 2) {
    int masks[2] = {0, 0};
    if (Intra(up[c]) || Intra(down[c])) {
      for (int h = 0; h < 2; h++) masks[h] = Category(up[c + h]) + 4 * Category(down[c + h]);
    } else if ((r & (boundary - 1)) == 0) {
      if (vectorsCol != c >> shift) {
        vectorsCol = c >> shift;
        va = b.blockVectors(b.source, (r - 1) >> shift, vectorsCol);
        vb = b.blockVectors(b.source, r >> shift, vectorsCol);
      }
      // Luma: one quarter wide, the whole stretch at once; chroma: a quarter per half.
      for (int h = 0; h < 2; h++)
        masks[h] =
            VectorsDiffer(va, QuarterOf(g, r - 1, c + h), vb, QuarterOf(g, r, c + h)) ? 10 : 0;
    }
    if (!bytes && !ZarvoGen2EdgeMasks[masks[0] & 15] && !ZarvoGen2EdgeMasks[masks[1] & 15])
      continue;
    if (bytes) {
      bytes[c / 2] =
          uint8_t((masks[0] == 15 ? 0 : masks[0]) | (masks[1] == 15 ? 0 : masks[1]) << 4);
    } else {
      ZarvoGen2FilterHorizontalEdge(b.pixels + (8 * r - 2) * b.pitch + 8 * c, b.pitch, masks[0],
                                    masks[1]);
    }
  }
  return true;
}

void ZarvoGen2ApplyLine(uint8_t *pixels, int32_t pitch, int y, int width, const uint8_t *bytes)
{
  for (int i = 0; i < width / 16; i++)
    if (bytes[i])
      ZarvoGen2FilterHorizontalEdge(pixels + (y - 2) * pitch + 16 * i, pitch, bytes[i] & 15,
                                    bytes[i] >> 4);
}

void ZarvoGen2LoopFilterPlane(const ZarvoGen2LoopFilterFrame &f, int kind, uint8_t *pixels,
                              int32_t pitch, const uint16_t *info)
{
  const int cols8 = f.width >> (kind == ZG2_FILTER_CHROMA ? 4 : 3);
  WholePlane whole{{info, cols8}, &f};
  const ZarvoGen2FilterBands b{&f, kind, pixels, pitch, &whole, WholeWords, WholeVectors};
  const int rows8 = f.height >> (kind == ZG2_FILTER_CHROMA ? 4 : 3);
  for (int r = 0; r < rows8; r++) {
    ZarvoGen2SmoothBand(b, r);
    ZarvoGen2VerticalBand(b, r);
    ZarvoGen2HorizontalLine(b, r, nullptr);
  }
}
