// Generation-2 prediction and reconstruction entry points shared by the decoder and the encoder:
// DC estimates, the vector-position clamp, motion compensation of one area, quarter transforms
// with their stores, and block copies.
#pragma once

#include <cstdint>

#include "zarvo/gen2/gen2_dsp.h"

void ZarvoGen2DcSum8(uint32_t *out, const uint8_t *src, int32_t pitch);
void ZarvoGen2DcSums16(uint32_t *out, const uint8_t *src, int32_t pitch);
void ZarvoGen2DcSums32(uint32_t *out, const uint8_t *src, int32_t pitch);

// One coordinate of a half-pel position clamped with the phase-keeping rule; limit is twice the
// plane's width (or height). Inline: the decoder clamps eight coordinates per predicted block.
inline int32_t ZarvoGen2ClampByParity(int32_t position, int32_t limit)
{
  // Most positions lie 5 or more inside the low end and 42 or more inside the high one, where
  // neither parity's limits reach.
  if (limit >= 47 && uint32_t(position) - 5u <= uint32_t(limit - 47)) return position;
  const int32_t lo = (position & 1) ? 5 : 0;
  const int32_t hi = lo + (limit - ((position & 1) ? 42 : 32));
  // A 16-row plane has no room for odd positions: keep the filter's rows inside the plane's guard.
  if (hi < lo) return lo;
  if (position < lo || position > hi) return position < lo ? lo : hi;
  return position;
}

// The older clamp of frames without ZG2F_PHASE_CLAMP.
inline int32_t ZarvoGen2ClampOld(int32_t position, int32_t limit)
{
  const uint32_t p = uint32_t(position);
  if (!(position & 1)) return p > uint32_t(limit - 32) ? limit - 32 : position;
  if (p < 4 || limit - 38 < 4) return 4;  // also when a 16-row plane leaves no odd range
  return p > uint32_t(limit - 38) ? limit - 42 : position;
}

// The kernel of a half-pel (shift 1) or quarter-pel (shift 2) table for position (x, y).
inline void ZarvoGen2MotionThrough(const std::atomic<ZarvoMcFn> *table, int shift, uint8_t *dst,
                                   const uint8_t *ref, int32_t x, int32_t y, int32_t dstPitch,
                                   int32_t refPitch)
{
  const int32_t m = (1 << shift) - 1;
  const uint8_t *src = ref + (x >> shift) + (y >> shift) * refPitch;
  table[(x & m) << shift | (y & m)].load(std::memory_order_acquire)(src, dst, refPitch, dstPitch);
}

// A 16x16 luma-kind area at half-pel position (x, y), or an 8x8 chroma area at quarter-pel
// position (x, y), through the kernel tables.
inline void ZarvoGen2MotionHpel(uint8_t *dst, const uint8_t *ref, int32_t x, int32_t y,
                                int32_t dstPitch, int32_t refPitch)
{
  ZarvoGen2MotionThrough(ZarvoMcHalfTable, 1, dst, ref, x, y, dstPitch, refPitch);
}

inline void ZarvoGen2MotionQpel(uint8_t *dst, const uint8_t *ref, int32_t x, int32_t y,
                                int32_t dstPitch, int32_t refPitch)
{
  ZarvoGen2MotionThrough(ZarvoMcQuarterTable, 2, dst, ref, x, y, dstPitch, refPitch);
}

// Transforms four adaptive blocks (coef[4][64], blocks 0 top-left .. 3 bottom-right) of a 16x16
// quarter by their last coded positions (byte b of `last`) into 16-bit values, pitch 16.
void ZarvoGen2TransformQuarter(int16_t *out, const int16_t *coef, uint32_t last);

void ZarvoGen2InverseTransformPut(uint8_t *dst, int16_t *coef, const int32_t *dc, int32_t pitch,
                                  uint32_t last, uint8_t *dst2, int32_t pitch2);
void ZarvoGen2InverseTransformAdd(uint8_t *dst, int16_t *coef, const uint8_t *pred,
                                  const int32_t *dc, int32_t pitch, int32_t predPitch,
                                  uint32_t last);

// Stores of a legacy group (four 8x8 results, blocks 0 top-left .. 3 bottom-right, 64 values
// each) into a 16x16 area: both halves, the upper two blocks only or the lower two only.
enum { ZG2_HALVES_BOTH = 0, ZG2_HALVES_UPPER = 1, ZG2_HALVES_LOWER = 2 };
void ZarvoGen2LegacyPut(uint8_t *dst, int32_t pitch, const int16_t *group, int halves);
void ZarvoGen2LegacyAdd(uint8_t *dst, int32_t pitch, const uint8_t *pred, int32_t predPitch,
                        const int16_t *group, int halves);

// A copy block of size x size samples (32 luma kind, 16 chroma) from the co-located reference,
// of which `rows` exist; below them the lower half repeats the upper-right quarter (chroma: the
// upper rows), as the next block's left DC estimate reads it.
void ZarvoGen2CopyBlock(uint8_t *dst, int32_t dstPitch, const uint8_t *src, int32_t srcPitch,
                        int size, int rows, bool chroma);

void ZarvoGen2Copy16x16(uint8_t *dst, int32_t dstPitch, const uint8_t *src, int32_t srcPitch);
void ZarvoGen2Copy16x8(uint8_t *dst, int32_t dstPitch, const uint8_t *src, int32_t srcPitch);
void ZarvoGen2Prefetch8Rows(const uint8_t *src, int32_t pitch);
