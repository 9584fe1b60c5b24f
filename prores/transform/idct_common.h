// Scalar building blocks shared by the plain transforms (saturation, high-half products,
// the fixed-point 8-point column and the float-to-sample step).
#pragma once

#include <cstdint>

namespace prores_idct {

constexpr int16_t kT1 = 13036, kT2 = 27146, kT3m = -21746, kC4m = -19195;
// Nearest single-precision values of tan(pi/16), tan(pi/8), tan(3pi/16) and cos(pi/4).
constexpr float kTan1 = float(0.19891236737965800691), kTan2 = float(0.41421356237309504880);
constexpr float kTan3 = float(0.66817863791929891999), kCos4 = float(0.70710678118654752440);

// Multiply-add weights of the vector row transforms for one constant set (K, C1, C2, C3, C5, C6,
// C7), by input pair (x0,x4), (x2,x6), (x1,x5), (x3,x7); output lanes y0..y3 of the even and odd sums.
inline void RowMaddWeights(const int32_t *s, int16_t *w04, int16_t *w26, int16_t *w15, int16_t *w37)
{
  const int16_t K = int16_t(s[0]), C1 = int16_t(s[1]), C2 = int16_t(s[2]), C3 = int16_t(s[3]);
  const int16_t C5 = int16_t(s[4]), C6 = int16_t(s[5]), C7 = int16_t(s[6]);
  const int16_t a[8] = {K, K, K, int16_t(-K), K, int16_t(-K), K, K};
  const int16_t b[8] = {C2, C6, C6, int16_t(-C2), int16_t(-C6), C2, int16_t(-C2), int16_t(-C6)};
  const int16_t c[8] = {C1, C5, C3, int16_t(-C1), C5, C7, C7, C3};
  const int16_t d[8] = {C3, C7, int16_t(-C7), int16_t(-C5), int16_t(-C1), C3, int16_t(-C5), int16_t(-C1)};
  for (int i = 0; i < 8; i++) {
    w04[i] = a[i];
    w26[i] = b[i];
    w15[i] = c[i];
    w37[i] = d[i];
  }
}

inline int16_t Sat(int32_t v) { return int16_t(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }
inline int16_t MulHi(int16_t y, int16_t c) { return int16_t((int32_t(y) * c) >> 16); }
// (c x m) >> 1 with the product kept to its low 16 bits, as a 16-bit multiply leaves it.
inline int16_t DequantValue(int16_t c, int16_t m) { return int16_t(int16_t(uint16_t(int32_t(c) * m)) >> 1); }

// One column of the fixed-point 8-point pass, with the checkerboard bias of column c.
inline void Column8One(const int16_t *Y, int16_t *out, int s, int c)
{
  int16_t t = Sat(Y[5] + MulHi(Y[5], kT3m));
  int16_t tp35 = Sat(t + Y[3]);
  int16_t u = Sat(Y[3] + MulHi(Y[3], kT3m));
  int16_t m35 = Sat(Y[5] - u);
  int16_t tp17 = Sat(MulHi(Y[7], kT1) + Y[1]);
  int16_t tm17 = Sat(MulHi(Y[1], kT1) - Y[7]);
  int16_t b0 = Sat(tp17 + tp35), d1 = Sat(tp17 - tp35), b3 = Sat(tm17 + m35), d2 = Sat(tm17 - m35);
  int16_t e = Sat(d1 + d2), f = Sat(d1 - d2);
  int16_t b1 = Sat(e + MulHi(e, kC4m)), b2 = Sat(f + MulHi(f, kC4m));
  int16_t tp26 = Sat(MulHi(Y[6], kT2) + Y[2]), tm26 = Sat(MulHi(Y[2], kT2) - Y[6]);
  int16_t tp04 = Sat(Y[0] + Y[4]), tm04 = Sat(Y[0] - Y[4]);
  int16_t a0 = Sat(tp04 + tp26), a3 = Sat(tp04 - tp26), a1 = Sat(tm04 + tm26), a2 = Sat(tm04 - tm26);
  int32_t v[8] = {a0 + b0, a1 + b1, a2 + b2, a3 + b3, a3 - b3, a2 - b2, a1 - b1, a0 - b0};
  for (int r = 0; r < 8; r++) {
    int16_t w = Sat(v[r]);
    int32_t bias = (1 << (s - 1)) - ((r + c) & 1);
    out[r] = int16_t(Sat(w + bias) >> s);
  }
}

// Truncation toward zero (out of range gives -2^31), 16-bit saturation, then the level offset
// removed with 16-bit wrap-around.
inline int16_t FloatToSample(float v, int precision)
{
  int32_t i = (v >= -2147483648.0f && v < 2147483648.0f) ? int32_t(v) : INT32_MIN;
  return int16_t(uint16_t(Sat(i)) - uint16_t(1 << (precision - 1)));
}

}  // namespace prores_idct
