// Palette output: the colour histogram and its reduction by box splitting, the matching of new
// colours to the previous palette, nearest-colour mapping with its cache, source-palette remaps,
// the row mappers of the final copy, and the dither prefilter that runs before the reduction.
#pragma once

#include <cstddef>
#include <cstdint>

struct MediaInput;
typedef uint8_t (*MediaProgressFn)(const char *text, int code);

enum : uint32_t {
  MEDIA_HISTOGRAM_CELLS = 262144,  // 6 bits a channel: R6 x 4096 + G6 x 64 + B6
  MEDIA_SYSTEM_LOW = 10,           // system colours in entries 0-9 ...
  MEDIA_SYSTEM_HIGH_START = 246,   // ... and 246-255
};

// The 20 static colours of the Windows system palette as R, G, B.
extern const uint8_t kMediaSystemColors[20][3];
// Puts them into entries 0-9 and 246-255 of an R, G, B palette.
void MediaPutSystemColors(uint8_t *palette);

// Histogram cell of an 8-bit R, G, B colour.
inline uint32_t MediaColorCell(uint32_t r, uint32_t g, uint32_t b)
{
  return (r >> 2) << 12 | (g >> 2) << 6 | (b >> 2);
}

// Reduces the histogram (64-bit counts, changed: reserved colours are zeroed) into `count`
// entries from `start` of the R, G, B palette, the reserved low and high entries excluded;
// usage holds 256 pixel counts of the previous frame. Returns the number of colours made.
uint32_t MediaReduceColors(uint8_t *palette, uint64_t *histogram, uint32_t start, uint32_t count,
                           uint32_t reservedLow, uint32_t reservedHigh, const uint64_t *usage,
                           MediaProgressFn progress);
// Places `made` new R, G, B colours into the `slots` entries from `start` so that busy entries
// keep their colours; slots left over keep theirs.
void MediaMinimizePaletteChanges(uint8_t *palette, uint32_t start, const uint8_t *colors,
                                 uint32_t slots, uint32_t made, const uint64_t *usage);
// The entry of [palStart, palStart + palCount) nearest to the 18-bit colour, through the input's
// cache (which must exist).
uint8_t MediaNearestColorCached(MediaInput *input, uint32_t cell);
// Maps every source entry to the nearest entry of the output palette's range.
void MediaBuildPaletteRemap(uint8_t *remap, const uint8_t *outPalette, const uint8_t *srcPalette,
                            uint32_t start, uint32_t count);

// Split search of one box of colours: the colours' cells and counts, in box order.
struct MediaBoxColor {
  uint32_t cell;
  uint64_t count;
};
struct MediaBoxSplit {
  int32_t candidate;      // 0..511, or -1 for two colours split as they are; -2 no split
  uint64_t error[2];      // inside, rest
  uint8_t mean[2][3];     // R, G, B of each half, 8 bits
};
// The best of the 512 corner splits (first on a tie); -2 when no split has two non-empty halves.
void MediaBestBoxSplit(const MediaBoxColor *colors, uint32_t n, MediaBoxSplit *split);
// Whether a colour lies inside the corner of candidate i.
inline bool MediaSplitInside(uint32_t cell, int32_t candidate)
{
  uint32_t t = uint32_t(candidate) & 63;
  uint32_t tr = (candidate & 0x40) ? 63 : t, tg = (candidate & 0x80) ? 63 : t;
  uint32_t tb = (candidate & 0x100) ? 63 : t;
  return (cell >> 12) <= tr && ((cell >> 6) & 63) <= tg && (cell & 63) <= tb;
}
// Count-weighted error of a set of colours about its mean (8-bit mean out, truncated).
uint64_t MediaBoxError(const MediaBoxColor *colors, uint32_t n, uint8_t *mean);

// Row mappers of palette output (MediaRowConvertFn): true-colour rows to indices through the
// input's colour cache (context: the MediaInput), palette indices through a remap table
// (context: 256 bytes), 4-bit rows by nibble, low nibble first.
void MediaRowNearest16(void *dst, const void *src, int count, const void *context);
void MediaRowNearest24(void *dst, const void *src, int count, const void *context);
void MediaRowNearest32(void *dst, const void *src, int count, const void *context);
void MediaRowNearest64(void *dst, const void *src, int count, const void *context);
void MediaRowRemap8(void *dst, const void *src, int count, const void *context);
void MediaRowRemap4(void *dst, const void *src, int count, const void *context);

// Dither prefilter: copies a picture into packed 24-bit B, G, R rows, requantising pixels of
// gentle ramps to 16 levels a channel with an 8 x 8 ordered dither.
extern const uint8_t kMediaDitherThresholds[64];  // T[c][r] at 8c + r
void MediaDitherPrefilter24(uint8_t *dst, const uint8_t *src, int width, int height,
                            ptrdiff_t srcRowBytes);
void MediaDitherPrefilter32(uint8_t *dst, const uint8_t *src, int width, int height,
                            ptrdiff_t srcRowBytes);
void MediaDitherPrefilter16(uint8_t *dst, const uint8_t *src, int width, int height,
                            ptrdiff_t srcRowBytes);
// palette: 256 R, G, B triplets.
void MediaDitherPrefilterPal8(uint8_t *dst, const uint8_t *src, int width, int height,
                              ptrdiff_t srcRowBytes, const uint8_t *palette);
