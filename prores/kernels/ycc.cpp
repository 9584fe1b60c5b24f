// YCbCr row kernels, plain: every member of the r408, y408, 2vuy, v408, r4fl and y416 families
// computed pixel by pixel from the block layout, the truth the vector members must equal.
#include <cstring>

#include "prores/kernels/ycc.h"

// Turns the luma and chroma samples of one macroblock, at full or reduced size, into packed pixel
// rows. A format code and a pair of shifts are first mapped to indices, which then select a kernel
// from a table built at compile time; null means that no such kernel exists. A kernel sees a
// single macroblock, so in 4:2:2 y416 and r4fl rows the chroma of pixel 15 is provisional. Once
// neighbouring macroblocks are written, a separate pass over the whole rows averages it from both
// sides.
const int8_t kProResYccScaleShift[kProResYccScales][2] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {1, 2},
                                                          {2, 1}, {2, 2}, {2, 3}, {3, 2}, {3, 3}};
// Rounded to float once and shared with the vector kernels: dividing by 8160 in one of them could
// round differently and break their equality.
const float kProResR4flScale = float(1.0 / 8160);

int ProResYccScaleIndex(int32_t hshift, int32_t vshift)
{
  for (int i = 0; i < kProResYccScales; i++)
    if (kProResYccScaleShift[i][0] == hshift && kProResYccScaleShift[i][1] == vshift) return i;
  // Pairs outside the list, such as (0, 2) or (3, 1), end here, so check the result before using
  // it as an index.
  return -1;
}

int ProResYccFormatOf(uint32_t format)
{
  switch (format) {
    case PRF_R408: return PRY_R408;
    case PRF_Y408: return PRY_Y408;
    case PRF_2VUY: return PRY_2VUY;
    case PRF_V408: return PRY_V408;
    case PRF_R4FL: return PRY_R4FL;
    case PRF_Y416: return PRY_Y416;
    default: return -1;
  }
}

namespace {

inline int Clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// 8-bit codes: s limited to -128..127 and offset; 2vuy and v408 keep 1..254.
inline uint8_t Code8(int s) { return uint8_t(Clamp(s, -128, 127) + 128); }
// Black sits 16 lower than in the other 8-bit codes: s = -128 gives -16, held at 0, and s = 127
// gives 239.
inline uint8_t CodeR408Luma(int s) { return uint8_t(Clamp(Clamp(s, -128, 127) + 112, 0, 239)); }
inline uint8_t Code8Narrow(int s) { return uint8_t(Clamp(s + 128, 1, 254)); }
// The largest code is (4095 + 4096) * 8 = 65528, so the result fits 16 bits; s = 0 gives 32768.
inline uint16_t Code16(int s) { return uint16_t((Clamp(s, -4096, 4095) + 4096) * 8); }
// Not limited to 0..1: s = -3584 gives 0, and anything lower goes negative, down to -512 / 8160.
inline float LumaFloat(int s) { return float(Clamp(s, -4096, 4064) + 3584) * kProResR4flScale; }
inline float ChromaFloat(int s) { return float(Clamp(s, -4096, 4064) + 4096) * kProResR4flScale; }

inline void Put16(uint8_t *p, uint16_t v)
{
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

// Samples of one macroblock at a scale: w x K blocks, luma 0-3 then chroma Cb, Cr alternating.
struct Geometry {
  const int16_t *s;
  int w, K;
  bool is444;
  // At full size pixel (9, 10) lies in block 2 * 1 + 1 = 3 at index 2 * 8 + 1 = 17. A y of 2 * K
  // or more would run into the chroma blocks.
  int16_t Luma(int x, int y) const { return Block(2 * (y / K) + x / w)[(y % K) * w + x % w]; }
  // Chroma sample of pixel x (4:2:2: column x / 2 of the half's row; 4:4:4: the pixel's quarter).
  int16_t Chroma(int component, int x, int y) const
  {
    const int h = y / K, r = y % K;
    if (!is444) return Block(4 + 2 * h + component)[r * w + x / 2];
    // The 4:4:4 quarters run down the left half before the right: (9, 10) at full size gives q = 1
    // + 2 = 3, hence blocks 10 and 11.
    const int q = h + 2 * (x / w);
    return Block(4 + 2 * q + component)[r * w + x % w];
  }
  const int16_t *Block(int b) const { return s + b * w * K; }
};

template <int F, bool Is444, bool Alpha, int HS, int VS>
void Rows(uint8_t *out, const int16_t *samples, int32_t outStride, int32_t rows, const uint8_t *alpha,
          int32_t alphaStride, int32_t)
{
  const Geometry g{samples, 8 >> HS, 8 >> VS, Is444};
  const int W = 16 >> HS;
  for (int y = 0; y < rows; y++) {
    uint8_t *o = out + intptr_t(y) * outStride;
    // Alpha stays at full size, so output row y reads alpha row y << VS; the opaque members never
    // touch the pointer.
    const uint8_t *a = Alpha ? alpha + intptr_t(y << VS) * alphaStride : nullptr;
    if (F == PRY_2VUY) {
      for (int k = 0; k < W / 2; k++) {
        // 4:4:4 pairs take the chroma of their left pixel.
        o[4 * k] = Code8Narrow(g.Chroma(0, 2 * k, y));
        o[4 * k + 1] = Code8Narrow(g.Luma(2 * k, y));
        o[4 * k + 2] = Code8Narrow(g.Chroma(1, 2 * k, y));
        o[4 * k + 3] = Code8Narrow(g.Luma(2 * k + 1, y));
      }
      continue;
    }
    for (int x = 0; x < W; x++) {
      const int ys = g.Luma(x, y), cb = g.Chroma(0, x, y), cr = g.Chroma(1, x, y);
      if (F == PRY_R408 || F == PRY_Y408) {
        uint8_t *p = o + 4 * x;
        // Takes every (1 << HS)-th alpha byte without averaging: at HS = 2 pixels 0 to 3 read
        // bytes 0, 4, 8 and 12.
        p[0] = Alpha ? a[x << HS] : 255;
        p[1] = F == PRY_R408 ? CodeR408Luma(ys) : Code8(ys);
        p[2] = Code8(cb);
        p[3] = Code8(cr);
      } else if (F == PRY_V408) {
        uint8_t *p = o + 4 * x;
        p[0] = Code8Narrow(cb);
        p[1] = Code8Narrow(ys);
        p[2] = Code8Narrow(cr);
        p[3] = Alpha ? a[x] : 235;
      } else if (F == PRY_Y416) {
        uint8_t *p = o + 8 * x;
        uint16_t c[2] = {Code16(cb), Code16(cr)};
        // Pixel 15 is left out because its right neighbour belongs to the next macroblock; it
        // keeps the sample it shares with pixel 14.
        if (!Is444 && (x & 1) && x < 15) {
          // Odd pixels take the rounded mean of their two chroma neighbours.
          for (int i = 0; i < 2; i++) c[i] = uint16_t((c[i] + Code16(g.Chroma(i, x + 1, y)) + 1) >> 1);
        }
        if (Alpha) {
          p[0] = a[2 * x];
          p[1] = a[2 * x + 1];
        } else {
          Put16(p, 65535);
        }
        Put16(p + 2, Code16(ys));
        Put16(p + 4, c[0]);
        Put16(p + 6, c[1]);
      } else {  // r4fl
        uint8_t *p = o + 16 * x;
        float c[2] = {ChromaFloat(cb), ChromaFloat(cr)};
        if (!Is444 && (x & 1) && x < 15) {
          for (int i = 0; i < 2; i++) {
            // Add first, then halve, as the vector members do; halving each term and adding could
            // round differently for other inputs.
            const float sum = c[i] + ChromaFloat(g.Chroma(i, x + 1, y));
            c[i] = sum * 0.5f;
          }
        }
        const float one = 1.0f, luma = LumaFloat(ys);
        std::memcpy(p, Alpha ? a + 4 * x : reinterpret_cast<const uint8_t *>(&one), 4);
        std::memcpy(p + 4, &luma, 4);
        std::memcpy(p + 8, &c[0], 4);
        std::memcpy(p + 12, &c[1], 4);
      }
    }
  }
}

template <int F, bool Is444, bool Alpha, int I>
constexpr ProResRowKernel Entry()
{
  // v408, r4fl and y416 exist at full size only; 2vuy has no alpha member (the opaque one serves).
  if ((F == PRY_V408 || F == PRY_R4FL || F == PRY_Y416) && I != 0) return nullptr;
  // These two lines restate kProResYccScaleShift and must change together with it: I = 5 gives (2,
  // 1), the table's sixth entry.
  constexpr int HS = I == 0 || I == 1 ? 0 : I <= 4 ? 1 : I <= 7 ? 2 : 3;
  constexpr int VS = I == 0 || I == 2 ? 0 : I == 1 || I == 3 || I == 5 ? 1 : I == 4 || I == 6 || I == 8 ? 2 : 3;
  return Rows<F, Is444, F == PRY_2VUY ? false : Alpha, HS, VS>;
}

struct ScaleRow {
  ProResRowKernel k[kProResYccScales];
};
template <int F, bool Is444, bool Alpha>
constexpr ScaleRow MakeRow()
{
  return {{Entry<F, Is444, Alpha, 0>(), Entry<F, Is444, Alpha, 1>(), Entry<F, Is444, Alpha, 2>(),
           Entry<F, Is444, Alpha, 3>(), Entry<F, Is444, Alpha, 4>(), Entry<F, Is444, Alpha, 5>(),
           Entry<F, Is444, Alpha, 6>(), Entry<F, Is444, Alpha, 7>(), Entry<F, Is444, Alpha, 8>(),
           Entry<F, Is444, Alpha, 9>()}};
}
struct FormatRows {
  ScaleRow r[2][2];  // [4:4:4][alpha]
};
template <int F>
constexpr FormatRows MakeFormat()
{
  return {{{MakeRow<F, false, false>(), MakeRow<F, false, true>()},
           {MakeRow<F, true, false>(), MakeRow<F, true, true>()}}};
}
// Indexed by ProResYccFormat, so the entries must stay in the order of that enum.
constexpr FormatRows kPlain[PRY_COUNT] = {MakeFormat<PRY_R408>(), MakeFormat<PRY_Y408>(), MakeFormat<PRY_2VUY>(),
                                          MakeFormat<PRY_V408>(), MakeFormat<PRY_R4FL>(), MakeFormat<PRY_Y416>()};

}  // namespace

void ProResRepairSeams(uint32_t format, uint8_t *out, int32_t outStride, int32_t width, int32_t rows)
{
  // Counts only the seams with a pixel to their right: width 32 has one, at pixel 15, and width 33
  // has two.
  const int groups = width >= 1 ? (width - 1) / 16 : 0;
  for (int32_t r = 0; r < rows; r++) {
    uint8_t *row = out + intptr_t(r) * outStride;
    for (int g = 0; g < groups; g++) {
      if (format == PRF_Y416) {
        uint8_t *p = row + (16 * g + 15) * 8;
        // Byte offsets of Cb and Cr within the 8-byte pixel; 8 bytes back and ahead are pixels 14
        // and 16 of the group. Both must already be written. They are even pixels, which this loop
        // never changes, so the order of the seams does not matter.
        for (int c = 4; c <= 6; c += 2) {
          const unsigned a = unsigned(p[c - 8] | p[c - 7] << 8), b = unsigned(p[c + 8] | p[c + 9] << 8);
          Put16(p + c, uint16_t((a + b + 1) >> 1));
        }
      } else {
        // Every format other than y416 is treated as r4fl, with 16-byte pixels and float chroma at
        // bytes 8 and 12.
        uint8_t *p = row + (16 * g + 15) * 16;
        for (int c = 8; c <= 12; c += 4) {
          float a, b;
          std::memcpy(&a, p + c - 16, 4);
          std::memcpy(&b, p + c + 16, 4);
          const float sum = a + b, mean = sum * 0.5f;
          std::memcpy(p + c, &mean, 4);
        }
      }
    }
    // When the width is a multiple of 16 the last pixel is a group's pixel 15 with nothing to its
    // right, so it repeats its left neighbour's chroma.
    if (format == PRF_Y416 && width >= 16 && width % 16 == 0) {
      uint8_t *p = row + (width - 1) * 8;
      std::memcpy(p + 4, p - 4, 4);  // pixel 14's Cb and Cr
    }
  }
}

ProResRowKernel ProResYccPlain(int format, bool is444, bool alpha, int scale)
{
  // The indices are checked here because the lookups that produce them return -1 for unknown
  // values.
  if (format < 0 || format >= PRY_COUNT || scale < 0 || scale >= kProResYccScales) return nullptr;
  return kPlain[format].r[is444][alpha].k[scale];
}
