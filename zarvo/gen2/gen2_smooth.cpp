// Plain generation-2 flat-block smoothing: the integer kernels of adaptive-syntax frames and the
// float kernels of legacy frames, on horizontal pairs of 8x8 blocks.
#include "zarvo/gen2/gen2_kernels.h"

namespace {

// Each 8x8 block is smoothed from nine values: its own and those of its eight neighbours.
// ZarvoGen2SmoothNeighbours replaces neighbours that are not close enough, then the integer kernel
// interpolates in two passes while the float kernel takes a nine-term weighted sum per pixel.
// Closeness is strict, so a threshold of 0 accepts no neighbour.
inline bool Close(int16_t own, int16_t w, int16_t t)
{
  int16_t d = ZarvoWrap16(own - w);
  return d > ZarvoWrap16(-t) && d < t;
}

// Weight of a difference d at distance k from the side its neighbour lies on.
inline int16_t Term(int16_t d, int k)
{
  // The right shift floors, so signs are not symmetric: at k = 0, d = 100 gives 40 but d = -100
  // gives -41.
  switch (k) {
    case 0: return int16_t((d * 26624) >> 16);
    case 1: return int16_t((d * 18432) >> 16);
    case 2: return int16_t((d * 12288) >> 16);
    case 3: return int16_t((d * 7168) >> 16);
    case 4: return int16_t(d >> 4);
    case 5: return int16_t(d >> 5);
    case 6: return int16_t(d >> 7);
    default: return 0;
  }
}

void SmoothIntBlock(const int16_t *above, const int16_t *cur, const int16_t *below, int16_t t,
                    int col, uint8_t *dst, int32_t pitch)
{
  int16_t n[9];
  ZarvoGen2SmoothNeighbours(above, cur, below, t, col, n);
  int16_t prof[3][8];
  for (int row = 0; row < 3; row++) {
    int16_t l = n[row * 3], c = n[row * 3 + 1], r = n[row * 3 + 2];
    for (int x = 0; x < 8; x++) {
      // The 4 rounds the final shift by 3. It is added only here: it cancels in the profile
      // differences below, so a flat block of 800 gives 804 >> 3 = 100.
      prof[row][x] =
          ZarvoWrap16(c + 4 + Term(ZarvoWrap16(l - c), x) + Term(ZarvoWrap16(r - c), 7 - x));
    }
  }
  for (int y = 0; y < 8; y++) {
    for (int x = 0; x < 8; x++) {
      int16_t pc = prof[1][x];
      int16_t v = ZarvoWrap16(pc + Term(ZarvoWrap16(prof[0][x] - pc), y) +
                              Term(ZarvoWrap16(prof[2][x] - pc), 7 - y));
      dst[y * pitch + x] = ZarvoClampByte(v >> 3);
    }
  }
}

void SmoothFloatBlock(const int16_t *above, const int16_t *cur, const int16_t *below, int16_t t,
                      int col, uint8_t *dst, int32_t pitch)
{
  int16_t n[9];
  ZarvoGen2SmoothNeighbours(above, cur, below, t, col, n);
  float f[9];
  for (int k = 0; k < 9; k++) f[k] = float(n[k]);
  for (int y = 0; y < 8; y++) {
    // Float addition is not associative, so the order of the terms can change the last bits of the
    // sum.
    const int *order = kZarvoSmoothOrder[y < 5 ? 0 : 1];
    for (int x = 0; x < 8; x++) {
      const float *w = ZarvoGen2SmoothWeights[y][x];
      float sum = f[order[0]] * w[order[0]];
      for (int k = 1; k < 9; k++) sum = sum + f[order[k]] * w[order[k]];
      sum = sum + kZarvoSmoothRound;
      // Clamping comes before the conversion because converting an out-of-range float to int is
      // undefined.
      sum = sum < -32768.0f ? -32768.0f : sum > 32767.0f ? 32767.0f : sum;
      dst[y * pitch + x] = ZarvoClampByte(int(sum));
    }
  }
}

template <bool FLOAT, int MASK>
struct Smooth {
  static void Run(const int16_t *above, const int16_t *cur, const int16_t *below, const int16_t *t,
                  uint8_t *dst, int32_t pitch)
  {
    auto block = FLOAT ? SmoothFloatBlock : SmoothIntBlock;
    // Both blocks use t[0]. Columns 1 and 2 reach one word to each side, so every row needs four
    // readable words.
    if (MASK & 1) block(above, cur, below, t[0], 1, dst, pitch);
    if (MASK & 2) block(above, cur, below, t[0], 2, dst + 8, pitch);
  }
};

}  // namespace

void ZarvoGen2SmoothNeighbours(const int16_t *above, const int16_t *cur, const int16_t *below,
                               int16_t t, int col, int16_t out[9])
{
  const int16_t own = cur[col];
  const int16_t s = int16_t(own & 0x1FFF);
  auto pick = [&](int16_t w, int16_t otherwise) {
    // The test uses whole words, but only the low 13 bits are passed on.
    return Close(own, w, t) ? int16_t(w & 0x1FFF) : otherwise;
  };
  int16_t l = pick(cur[col - 1], s), r = pick(cur[col + 1], s);
  // Corners fall back to the side value already chosen, so l and r must come first. With own 800,
  // t 50, left 830 and upper left 900, the corner becomes 830.
  out[0] = pick(above[col - 1], l);
  out[1] = pick(above[col], s);
  out[2] = pick(above[col + 1], r);
  out[3] = l;
  out[4] = s;
  out[5] = r;
  out[6] = pick(below[col - 1], l);
  out[7] = pick(below[col], s);
  out[8] = pick(below[col + 1], r);
}

void ZarvoGen2SmoothInitC(ZarvoGen2Dsp *dsp)
{
  ZarvoFillSmoothTables<Smooth>(dsp);
}
