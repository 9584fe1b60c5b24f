// Dither prefilter: pixels in gentle ramps of colour are requantised to 16 levels a channel with
// an 8 x 8 ordered dither before palette reduction; flat areas, dark areas and edges pass.
// Platform-free.
#include <cstring>

#include "media/palette.h"

// T[c][r] at 8c + r: c the column phase, r the row phase.
const uint8_t kMediaDitherThresholds[64] = {
    0,  11, 3, 14, 1,  12, 3, 15,  //
    8,  4,  11, 7, 8,  5,  11, 7,  //
    2,  13, 1, 12, 2,  14, 2, 13,  //
    9,  6,  8, 5,  10, 6,  9, 5,   //
    0,  12, 3, 15, 0,  12, 3, 14,  //
    8,  4,  11, 7, 8,  4,  11, 7,  //
    2,  14, 1, 13, 2,  14, 1, 13,  //
    10, 6,  9, 5,  10, 6,  9, 5,   //
};

namespace {

// Three channels packed 10 bits apart (blue low) with a guard bit above each, so that maxima
// and minima of all three come from one subtraction of packed words.
const uint32_t kGuards = 1u << 9 | 1u << 19 | 1u << 29;
const uint32_t kLow9 = 0x1FFu | 0x1FFu << 10 | 0x1FFu << 20;

inline uint32_t Pack(uint32_t b, uint32_t g, uint32_t r) { return b | g << 10 | r << 20; }

// Per channel max(a, b) and min(a, b) of packed words (channels below 512).
inline void MaxMin(uint32_t a, uint32_t b, uint32_t *hi, uint32_t *lo)
{
  // Guard bit of each channel stays set where a >= b.
  uint32_t ge = ((a | kGuards) - b) & kGuards;
  uint32_t mask = (ge >> 9) * 0x1FFu;  // 0x1FF in each channel where a >= b
  mask &= kLow9;
  *hi = (a & mask) | (b & ~mask & kLow9);
  *lo = (b & mask) | (a & ~mask & kLow9);
}

struct Fetch24 {
  const uint8_t *pal;
  uint32_t operator()(const uint8_t *row, int x) const
  {
    const uint8_t *p = row + 3 * x;
    return Pack(p[0], p[1], p[2]);
  }
};
struct Fetch32 {
  const uint8_t *pal;
  uint32_t operator()(const uint8_t *row, int x) const
  {
    const uint8_t *p = row + 4 * x;
    return Pack(p[0], p[1], p[2]);
  }
};
struct Fetch16 {
  const uint8_t *pal;
  uint32_t operator()(const uint8_t *row, int x) const
  {
    uint32_t v = uint32_t(row[2 * x]) | uint32_t(row[2 * x + 1]) << 8;
    return Pack((v & 31) * 8, ((v >> 5) & 31) * 8, ((v >> 10) & 31) * 8);
  }
};
struct FetchPal8 {
  const uint8_t *pal;  // R, G, B
  uint32_t operator()(const uint8_t *row, int x) const
  {
    const uint8_t *p = pal + 3 * row[x];
    return Pack(p[2], p[1], p[0]);
  }
};

inline void Store(uint8_t *d, uint32_t v)
{
  d[0] = uint8_t(v);
  d[1] = uint8_t(v >> 10);
  d[2] = uint8_t(v >> 20);
}

inline uint32_t Requantise(uint32_t v, uint32_t t)
{
  uint32_t q = 16 * (v >> 4) + (t < (v & 15) ? 16 : 0);
  return q > 255 ? 255 : q;
}

template <class F>
void Prefilter(uint8_t *dst, const uint8_t *src, int width, int height, ptrdiff_t srcRowBytes,
               F fetch)
{
  if (width <= 0 || height <= 0)
    return;
  const size_t outRow = size_t(width) * 3;
  auto copyRow = [&](int y) {
    const uint8_t *s = src + ptrdiff_t(y) * srcRowBytes;
    uint8_t *d = dst + size_t(y) * outRow;
    for (int x = 0; x < width; ++x)
      Store(d + 3 * x, fetch(s, x));
  };
  copyRow(0);
  if (height == 1)
    return;
  copyRow(height - 1);
  uint32_t c = 7;  // column phase: runs on across rows
  for (int y = 1; y + 1 < height; ++y) {
    const uint8_t *above = src + ptrdiff_t(y - 1) * srcRowBytes;
    const uint8_t *here = src + ptrdiff_t(y) * srcRowBytes;
    const uint8_t *below = src + ptrdiff_t(y + 1) * srcRowBytes;
    uint8_t *d = dst + size_t(y) * outRow;
    const uint32_t r = uint32_t(8 - (y % 8)) % 8;
    // Window of three columns: each column's per-channel max and min over the three rows.
    uint32_t colHi[3], colLo[3], mid[3];
    auto column = [&](int x, int slot) {
      uint32_t a = fetch(above, x), b = fetch(here, x), e = fetch(below, x);
      uint32_t hi, lo, hi2, lo2;
      MaxMin(a, b, &hi, &lo);
      MaxMin(hi, e, &hi, &hi2);
      MaxMin(lo, e, &lo2, &lo);
      (void)lo2;
      (void)hi2;
      colHi[slot] = hi;
      colLo[slot] = lo;
      mid[slot] = b;
    };
    column(0, 0);
    Store(d, mid[0]);
    if (width == 1)
      continue;
    column(1, 1);
    for (int x = 1; x + 1 < width; ++x) {
      column(x + 1, (x + 1) % 3);
      uint32_t hi, lo, t1, t2;
      MaxMin(colHi[0], colHi[1], &hi, &t1);
      MaxMin(hi, colHi[2], &hi, &t1);
      MaxMin(colLo[0], colLo[1], &t2, &lo);
      MaxMin(lo, colLo[2], &t2, &lo);
      (void)t1;
      uint32_t v = mid[x % 3];
      c = (c + 7) & 7;
      // Dark in all three channels: kept.
      if ((hi & (0x1E0u | 0x1E0u << 10 | 0x1E0u << 20)) == 0) {
        Store(d + 3 * x, v);
        continue;
      }
      uint32_t span = hi - lo;  // no borrows: hi >= lo in every channel
      uint32_t sum = (span & 0x3FF) + ((span >> 10) & 0x3FF) + (span >> 20);
      if (sum < 5 || sum > 15) {
        Store(d + 3 * x, v);
        continue;
      }
      uint32_t t = kMediaDitherThresholds[8 * c + r];
      Store(d + 3 * x, Pack(Requantise(v & 0x3FF, t), Requantise((v >> 10) & 0x3FF, t),
                            Requantise(v >> 20, t)));
    }
    Store(d + 3 * (width - 1), mid[(width - 1) % 3]);
  }
}

}  // namespace

void MediaDitherPrefilter24(uint8_t *dst, const uint8_t *src, int width, int height,
                            ptrdiff_t srcRowBytes)
{
  Prefilter(dst, src, width, height, srcRowBytes, Fetch24{nullptr});
}

void MediaDitherPrefilter32(uint8_t *dst, const uint8_t *src, int width, int height,
                            ptrdiff_t srcRowBytes)
{
  Prefilter(dst, src, width, height, srcRowBytes, Fetch32{nullptr});
}

void MediaDitherPrefilter16(uint8_t *dst, const uint8_t *src, int width, int height,
                            ptrdiff_t srcRowBytes)
{
  Prefilter(dst, src, width, height, srcRowBytes, Fetch16{nullptr});
}

void MediaDitherPrefilterPal8(uint8_t *dst, const uint8_t *src, int width, int height,
                              ptrdiff_t srcRowBytes, const uint8_t *palette)
{
  Prefilter(dst, src, width, height, srcRowBytes, FetchPal8{palette});
}
