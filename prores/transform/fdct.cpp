// Forward 8x8 transform in 16-bit fixed point and the quantiser: the counterparts of the
// inverse transforms, used to produce coefficients.
#include "prores/transform/idct_common.h"
#include "prores/transform/transform.h"

using prores_idct::MulHi;
using prores_idct::Sat;

// Takes a block of samples to coefficients with a column pass and then a row pass, and in a
// separate step turns coefficients into codes that carry the sign in the lowest bit. The column
// pass leaves out one cosine per output row, and the constant set picked for that row in the
// second pass puts it back. Column sums saturate at 16 bits, while row sums keep their low 32 bits
// until the final shift by 18.
void ProResFdct8x8(const int16_t *samples, int16_t *coeffs)
{
  bool uniform = true;
  for (int i = 1; i < 64; i++) uniform &= samples[i] == samples[0];
  if (uniform) {
    for (int i = 0; i < 64; i++) coeffs[i] = 0;
    // Same gain as the long path: 100 everywhere gives column sums of 800 and a row total of 6400,
    // and 6400 * 16384 >> 18 = 400 = 100 << 2.
    coeffs[0] = int16_t(uint16_t(samples[0]) << 2);
    return;
  }
  int16_t F[8][8];  // F[v][column]
  for (int c = 0; c < 8; c++) {
    const int16_t *x = samples + c;
    int16_t s07 = Sat(x[0] + x[56]), d07 = Sat(x[0] - x[56]);
    int16_t s16 = Sat(x[8] + x[48]), d16 = Sat(x[8] - x[48]);
    int16_t s25 = Sat(x[16] + x[40]), d25 = Sat(x[16] - x[40]);
    int16_t s34 = Sat(x[24] + x[32]), d34 = Sat(x[24] - x[32]);
    int16_t s0734 = Sat(s07 + s34), d0734 = Sat(s07 - s34);
    int16_t s1625 = Sat(s16 + s25), d1625 = Sat(s16 - s25);
    int16_t d16x2 = int16_t(uint16_t(d16) << 1), d25x2 = int16_t(uint16_t(d25) << 1);
    // 23170 / 65536 is half of cos(pi/4), hence the doubled inputs.
    int16_t e1 = MulHi(Sat(d25x2 + d16x2), 23170);
    int16_t e2 = MulHi(Sat(d16x2 - d25x2), 23170);
    int16_t t11 = Sat(e1 + d07), t6 = Sat(d07 - e1), t10 = Sat(e2 + d34), t8 = Sat(d34 - e2);
    F[0][c] = Sat(s1625 + s0734);
    F[4][c] = Sat(s0734 - s1625);
    F[2][c] = Sat(MulHi(d1625, 27146) + d0734);
    F[6][c] = Sat(MulHi(d0734, 27146) - d1625);
    F[1][c] = Sat(MulHi(t10, 13036) + t11);
    F[7][c] = Sat(MulHi(t11, 13036) - t10);
    // tan(3pi/16) * 65536 is 43790, too big for int16_t, so it is held as 43790 - 65536 = -21746
    // and t8 is added back.
    F[3][c] = Sat(t6 - Sat(t8 + MulHi(t8, -21746)));
    F[5][c] = Sat(Sat(t6 + MulHi(t6, -21746)) + t8);
  }
  static const int kSets[8] = {4, 1, 2, 3, 4, 3, 2, 1};
  static const int32_t kDcBias[8] = {131072, 330955, 216699, 28439, 131072, 79581, 216699, 149153};
  for (int v = 0; v < 8; v++) {
    const int32_t *set = kProResRowSets[kSets[v]];
    const int32_t K = set[0], C1 = set[1], C2 = set[2], C3 = set[3], C5 = set[4], C6 = set[5], C7 = set[6];
    const int32_t K1 = kSets[v] == 4 ? K + 1 : K, K2 = kSets[v] == 4 ? K - 1 : K;
    const int16_t *a = F[v];
    int32_t s[4], d[4];
    for (int i = 0; i < 4; i++) {
      s[i] = Sat(a[i] + a[7 - i]);
      d[i] = Sat(a[i] - a[7 - i]);
    }
    auto w = [](int64_t v) { return uint32_t(uint64_t(v)); };
    uint32_t X[8];
    X[0] = w(int64_t(K) * s[0] + int64_t(K1) * s[1] + int64_t(K) * s[2] + int64_t(K2) * s[3]);
    X[1] = w(int64_t(C1) * d[0] + int64_t(C3) * d[1] + int64_t(C5) * d[2] + int64_t(C7) * d[3]);
    X[2] = w(int64_t(C2) * (s[0] - s[3]) + int64_t(C6) * (s[1] - s[2]));
    X[3] = w(int64_t(C3) * d[0] - int64_t(C7) * d[1] - int64_t(C1) * d[2] - int64_t(C5) * d[3]);
    X[4] = w(int64_t(K) * s[0] - int64_t(K1) * s[1] - int64_t(K) * s[2] + int64_t(K2) * s[3]);
    X[5] = w(int64_t(C5) * d[0] - int64_t(C1) * d[1] + int64_t(C7) * d[2] + int64_t(C3) * d[3]);
    X[6] = w(int64_t(C6) * (s[0] - s[3]) - int64_t(C2) * (s[1] - s[2]));
    X[7] = w(int64_t(C7) * d[0] - int64_t(C5) * d[1] + int64_t(C3) * d[2] - int64_t(C1) * d[3]);
    for (int u = 0; u < 8; u++) {
      // 131072 is half of the divisor 2^18; only column 0 takes a bias that depends on the row.
      uint32_t r = u == 0 ? uint32_t(kDcBias[v]) : 131072u;
      coeffs[v * 8 + u] = Sat(int32_t(X[u] + r) >> 18);
    }
  }
}

void ProResQuantise(const int16_t *coeffs, int16_t *codes, const int16_t *factors)
{
  for (int i = 0; i < 64; i++) {
    int16_t a = coeffs[i];
    int16_t neg = int16_t(uint16_t(0) - uint16_t(a));
    // Works on -|a|, since -32768 has no positive 16-bit counterpart; both signs then round alike.
    int16_t m = a < neg ? a : neg;
    m = int16_t(uint16_t(m) << 2);
    int16_t f = Sat(factors[i] + factors[i]);
    int16_t c = int16_t((MulHi(m, f) + 1) >> 1);
    // With factor 4096, a = 100 gives MulHi(-400, 8192) = -50 and c = -25, so the code is 50; a =
    // -100 gives 51.
    codes[i] = c == 0 ? int16_t(0) : int16_t(a < 0 ? -2 * c + 1 : -2 * c);
  }
}
