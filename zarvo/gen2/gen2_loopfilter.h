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
