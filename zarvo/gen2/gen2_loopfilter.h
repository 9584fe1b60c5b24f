// The generation-2 in-loop filter as the format defines its result: over a whole decoded plane,
// first every flat intra 8x8 block smoothed, then every vertical grid line, then every horizontal
// one. The slice decoder's block-lagged filter must equal it; tests and tools use it directly.
#pragma once

#include <cstdint>

struct ZarvoGen2LoopFilterFrame {
  uint32_t frameWord;
  int width, height;            // luma plane: W a multiple of 32, H of 16
  const uint8_t *hFlags;        // edge-line flag of luma line y = 8k at [k - 1] (1: not filtered)
  const uint8_t *vFlags;        // the same for vertical lines x = 8k
  const int32_t (*vectors)[8];  // per 32x32 block, row-major: x of quarters 0..3, then y
};

enum { ZG2_FILTER_LUMA = 0, ZG2_FILTER_CHROMA = 1, ZG2_FILTER_SMOOTH_ONLY = 2 };

// kind: luma (Y), chroma (Cr, Cb) or smoothing only (alpha, HDR). info: the 16-bit info word of
// every 8x8 block of the plane, row-major, covering whole block rows (also the rows of the last
// block row that lie below the picture). Pixels and pitch keep 16-byte aligned rows.
void ZarvoGen2LoopFilterPlane(const ZarvoGen2LoopFilterFrame &f, int kind, uint8_t *pixels,
                              int32_t pitch, const uint16_t *info);

// The same filter band by band, for decoders that hold only a few rows of words: 8x8 row r is
// finished by smoothing it, filtering its vertical lines and then the horizontal line at its top
// (between rows r - 1 and r), in increasing r; that order gives the three passes' result.
struct ZarvoGen2FilterBands {
  const ZarvoGen2LoopFilterFrame *f;
  int kind;
  uint8_t *pixels;  // the plane's row 0
  int32_t pitch;
  void *source;
  // Info words of 8x8 row r (r may be one below the picture's last row); null: never asked.
  const uint16_t *(*rowWords)(void *source, int r);
  // Stored vectors of the 32x32 block at (block row, block column).
  const int32_t *(*blockVectors)(void *source, int blockRow, int blockCol);
};

void ZarvoGen2SmoothBand(const ZarvoGen2FilterBands &b, int r);
void ZarvoGen2VerticalBand(const ZarvoGen2FilterBands &b, int r);
// The horizontal line between rows r - 1 and r; a non-null bytes array receives the strength
// bytes (one per 16 columns) instead of filtering. Returns false when the line is not filtered.
bool ZarvoGen2HorizontalLine(const ZarvoGen2FilterBands &b, int r, uint8_t *bytes);
// Applies strength bytes to the horizontal line at pixel row y of the plane (16 columns a byte).
void ZarvoGen2ApplyLine(uint8_t *pixels, int32_t pitch, int y, int width, const uint8_t *bytes);
