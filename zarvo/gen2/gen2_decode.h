// Generation-2 frame decoder: slice jobs that parse, reconstruct and filter their rows of a frame
// into the next frame-buffer set, and the deferred filtering of the slice boundaries.
#pragma once

#include <cstdint>

#include "zarvo/zarvo.h"

// Decodes the slices of one job (first slice in the low nibble of jobByte, count in the high
// nibble). sliceTable: [1] count, [2] record size, [3..] end rows (ZarvoGen2GetSliceLayout).
// records: one slice-boundary record per slice after the first. Returns 1 when it decoded.
int ZarvoGen2DecodeFrame(ZarvoFrameBuffers *fb, const uint8_t *data, uint32_t alphaFlag,
                         uint32_t hdrFlag, uint32_t keyFrame, const uint8_t *end,
                         const int32_t *sliceTable, uint32_t jobByte, uint8_t *records,
                         const void *skip);
// After every job of a frame: filters the recorded slice-boundary lines of the output set.
void ZarvoGen2DeblockRow(ZarvoFrameBuffers *fb, const int32_t *sliceTable, uint32_t alphaFlag,
                         uint32_t hdrFlag, uint32_t keyFrame, uint8_t *records);

// The decoder as the decoding handle calls it (prepare, decode one job, finish the frame), and
// its installation into the handle's generation-2 seam.
const ZarvoVideoDecoder *ZarvoGen2VideoDecoder();
void ZarvoGen2InstallDecoder();

// Seam for tests: see every block row's info words and vectors as decoded, or leave the in-loop
// filter out.
struct ZarvoGen2DecodeHooks {
  bool skipFilter;
  void *context;
  // words[4 * p + r]: 8x8 row r of this block row of plane p (4 luma kind, 2 chroma; null for a
  // plane not decoded), W / 8 or W / 16 words each.
  void (*rowDone)(void *context, int blockRow, const uint16_t *const *words,
                  const int32_t (*vectors)[8], int cols);
};
extern ZarvoGen2DecodeHooks *g_zarvoGen2Hooks;
