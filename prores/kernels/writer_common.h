// Building blocks shared by the plain and vector second-pass writers: per-format pixel stores and the
// scalar conversion of one pixel pair, which both families use so their bytes agree.
#pragma once

#include <cmath>
#include <cstdint>

#include "prores/kernels/kernels.h"

namespace prores_writer {

struct Format {
  int kind;       // ProResWriterKind
  double maxValue;
  bool alpha;
};

constexpr Format kFormats[PRW_COUNT] = {
    {PRW_32, 255, false},    {PRW_32_ALPHA, 255, true},     {PRW_BGRA, 255, false},
    {PRW_BGRA_ALPHA, 255, true}, {PRW_R10K, 1023, false}, {PRW_B64A, 65535, false},
    {PRW_B64A_ALPHA, 65535, true}, {PRW_N302, 1023, false}, {PRW_R210, 1023, false},
};

inline void PutBe32(uint8_t *p, uint32_t v)
{
  p[0] = uint8_t(v >> 24); p[1] = uint8_t(v >> 16); p[2] = uint8_t(v >> 8); p[3] = uint8_t(v);
}

// Stores pixel x of a row; `alpha` is the row's alpha samples (or null).
template <int Kind>
inline void StorePixel(uint8_t *row, int x, int R, int G, int B, const uint8_t *alpha)
{
  if (Kind == PRW_32 || Kind == PRW_32_ALPHA) {
    uint8_t *p = row + 4 * x;
    p[0] = Kind == PRW_32_ALPHA ? alpha[x] : 255;
    p[1] = uint8_t(R); p[2] = uint8_t(G); p[3] = uint8_t(B);
  } else if (Kind == PRW_BGRA || Kind == PRW_BGRA_ALPHA) {
    uint8_t *p = row + 4 * x;
    p[0] = uint8_t(B); p[1] = uint8_t(G); p[2] = uint8_t(R);
    p[3] = Kind == PRW_BGRA_ALPHA ? alpha[x] : 255;
  } else if (Kind == PRW_R10K) {
    PutBe32(row + 4 * x, uint32_t(R) << 22 | uint32_t(G) << 12 | uint32_t(B) << 2);
  } else if (Kind == PRW_N302) {
    uint32_t v = uint32_t(R) << 22 | uint32_t(G) << 12 | uint32_t(B) << 2;
    uint8_t *p = row + 4 * x;
    p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); p[2] = uint8_t(v >> 16); p[3] = uint8_t(v >> 24);
  } else if (Kind == PRW_R210) {
    PutBe32(row + 4 * x, uint32_t(R) << 20 | uint32_t(G) << 10 | uint32_t(B));
  } else {
    uint8_t *p = row + 8 * x;
    if (Kind == PRW_B64A_ALPHA) {
      p[0] = alpha[2 * x + 1]; p[1] = alpha[2 * x];
    } else {
      p[0] = 0xFF; p[1] = 0xFF;
    }
    p[2] = uint8_t(R >> 8); p[3] = uint8_t(R); p[4] = uint8_t(G >> 8); p[5] = uint8_t(G);
    p[6] = uint8_t(B >> 8); p[7] = uint8_t(B);
  }
}

// Round to nearest, ties to even, whatever the rounding mode; then clamp to [0, M].
inline int RoundClamp(float f, int M)
{
  double d = f, r = std::floor(d), diff = d - r;
  if (diff > 0.5 || (diff == 0.5 && std::fmod(r, 2.0) != 0.0)) r += 1.0;
  return r < 0 ? 0 : r > M ? M : int(r);
}

inline uint16_t Rd16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }

// Converts pair p of a v216 row (next = the pair whose chroma the odd pixel averages with).
inline void ConvertPair(const uint8_t *pair, const uint8_t *next, const ProResRgbGains &g, int M, int out[6])
{
  float cb = float(int(Rd16(pair)) - 32768), y0 = float(int(Rd16(pair + 2)) - 4096);
  float cr = float(int(Rd16(pair + 4)) - 32768), y1 = float(int(Rd16(pair + 6)) - 4096);
  float scb = cb + float(int(Rd16(next)) - 32768), scr = cr + float(int(Rd16(next + 4)) - 32768);
  float l0 = y0 * g.y, l1 = y1 * g.y;
  float r0 = cr * g.rv + l0, g0 = (cr * g.gv + cb * g.gu) + l0, b0 = cb * g.bu + l0;
  float r1 = scr * g.rv2 + l1, g1 = (scr * g.gv2 + scb * g.gu2) + l1, b1 = scb * g.bu2 + l1;
  out[0] = RoundClamp(r0, M); out[1] = RoundClamp(g0, M); out[2] = RoundClamp(b0, M);
  out[3] = RoundClamp(r1, M); out[4] = RoundClamp(g1, M); out[5] = RoundClamp(b1, M);
}

// Scalar conversion of pairs [p, end) of one row.
template <int Kind>
inline void ConvertTail(const uint8_t *in, uint8_t *out, const uint8_t *alpha, int width, int p,
                        const ProResRgbGains &g, int M)
{
  for (; 2 * p < width; p++) {
    const uint8_t *pair = in + 8 * p;
    const uint8_t *next = 2 * p + 2 < width ? pair + 8 : pair;
    int v[6];
    ConvertPair(pair, next, g, M, v);
    StorePixel<Kind>(out, 2 * p, v[0], v[1], v[2], alpha);
    if (2 * p + 1 < width) StorePixel<Kind>(out, 2 * p + 1, v[3], v[4], v[5], alpha);
  }
}

}  // namespace prores_writer
