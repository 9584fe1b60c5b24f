// Plain inverse transforms: the reference arithmetic every vector member must equal.
#include "prores/transform/transform.h"

#include <cmath>

#include "prores/transform/idct_common.h"

// Rebuilds blocks of samples from quantised coefficients, at full size and at reduced sizes down
// to a single sample. The larger sizes dequantise into a compact array, transform each row with a
// constant set chosen by its index, then combine the rows down each column; the sets carry a
// cosine per row so that the column step needs only tangents and cos(pi/4). Fixed-point versions
// round to 16 bits between the passes, while the float versions and the 4x2 and 2x2 sizes carry
// unshifted row sums. Sizes with a side of one work in double and wrap instead of saturating. A
// set lists K, C1, C2, C3, C5, C6, C7.
const int32_t kProResRowSets[5][7] = {
    {0, 0, 0, 0, 0, 0, 0},
    {22725, 31521, 29692, 26722, 17855, 12299, 6270},
    {21407, 29692, 27969, 25172, 16819, 11585, 5906},
    {19266, 26722, 25172, 22654, 15137, 10426, 5315},
    {16384, 22725, 21407, 19266, 12873, 8867, 4520},
};

namespace {

using namespace prores_idct;

// 8-point row transform with 32-bit wrapping sums; y holds the unshifted results.
void Row8(const int16_t *x, const int32_t *set, uint32_t r, int32_t *y)
{
  const int32_t K = set[0], C1 = set[1], C2 = set[2], C3 = set[3], C5 = set[4], C6 = set[5], C7 = set[6];
  // A single product fits in int32_t, but e0 + o0 can pass 2^31 for large inputs. Unsigned sums
  // make that wrap well defined and equal to what 32-bit vector adds give.
  auto m = [](int32_t c, int16_t v) { return uint32_t(c * int32_t(v)); };
  // The rounder goes into the even sums only, and each output is an even sum plus or minus an odd
  // one, so it is counted once everywhere.
  uint32_t e0 = m(K, x[0]) + m(C2, x[2]) + m(K, x[4]) + m(C6, x[6]) + r;
  uint32_t e1 = m(K, x[0]) + m(C6, x[2]) - m(K, x[4]) - m(C2, x[6]) + r;
  uint32_t e2 = m(K, x[0]) - m(C6, x[2]) - m(K, x[4]) + m(C2, x[6]) + r;
  uint32_t e3 = m(K, x[0]) - m(C2, x[2]) + m(K, x[4]) - m(C6, x[6]) + r;
  uint32_t o0 = m(C1, x[1]) + m(C3, x[3]) + m(C5, x[5]) + m(C7, x[7]);
  uint32_t o1 = m(C3, x[1]) - m(C7, x[3]) - m(C1, x[5]) - m(C5, x[7]);
  uint32_t o2 = m(C5, x[1]) - m(C1, x[3]) + m(C7, x[5]) + m(C3, x[7]);
  uint32_t o3 = m(C7, x[1]) - m(C5, x[3]) + m(C3, x[5]) - m(C1, x[7]);
  y[0] = int32_t(e0 + o0); y[7] = int32_t(e0 - o0);
  y[1] = int32_t(e1 + o1); y[6] = int32_t(e1 - o1);
  y[2] = int32_t(e2 + o2); y[5] = int32_t(e2 - o2);
  y[3] = int32_t(e3 + o3); y[4] = int32_t(e3 - o3);
}

// Inputs 1 and 3 take C2 and C6 because a 4-point transform needs cos(pi/8) and cos(3pi/8).
// Dequantised inputs lie in -16384..16383, so the sums times K stay within 32 bits.
void Row4(const int16_t *x, const int32_t *set, uint32_t r, int32_t *y)
{
  const int32_t K = set[0], C2 = set[2], C6 = set[5];
  uint32_t e0 = uint32_t(K * (int32_t(x[0]) + x[2])) + r;
  uint32_t e1 = uint32_t(K * (int32_t(x[0]) - x[2])) + r;
  uint32_t o0 = uint32_t(C2 * int32_t(x[1])) + uint32_t(C6 * int32_t(x[3]));
  uint32_t o1 = uint32_t(C6 * int32_t(x[1])) - uint32_t(C2 * int32_t(x[3]));
  y[0] = int32_t(e0 + o0); y[1] = int32_t(e1 + o1); y[2] = int32_t(e1 - o1); y[3] = int32_t(e0 - o0);
}

// A 2-point row is a scaled sum and difference, so K is the only constant used from the set.
void Row2(const int16_t *x, const int32_t *set, uint32_t r, int32_t *y)
{
  const int32_t K = set[0];
  y[0] = int32_t(uint32_t(K * (int32_t(x[0]) + x[1])) + r);
  y[1] = int32_t(uint32_t(K * (int32_t(x[0]) - x[1])) + r);
}

// Dequantises a compact block of `cols` x `rows` whose factors sit at their 8x8 positions.
void Dequant(const int16_t *c, const int16_t *m, int cols, int rows, int16_t *x)
{
  // The coefficients are packed but the factors keep a stride of 8: in a 4x4 block, row 1 column 2
  // reads c[6] and m[10].
  for (int r = 0; r < rows; r++)
    for (int k = 0; k < cols; k++) x[r * cols + k] = DequantValue(c[r * cols + k], m[r * 8 + k]);
}

// Fixed-point 8-point column pass over `cols` columns of 16-bit row results (stride cols).
void Column8(const int16_t *Y, int16_t *out, int cols, int s)
{
  for (int c = 0; c < cols; c++) {
    int16_t in[8], res[8];
    for (int r = 0; r < 8; r++) in[r] = Y[r * cols + c];
    // The true column number is passed because it decides which rows get the smaller checkerboard
    // bias.
    Column8One(in, res, s, c);
    for (int r = 0; r < 8; r++) out[r * cols + c] = res[r];
  }
}

void Column4(const int16_t *Y, int16_t *out, int cols, int s)
{
  for (int c = 0; c < cols; c++) {
    int16_t Y0 = Y[c], Y1 = Y[cols + c], Y2 = Y[2 * cols + c], Y3 = Y[3 * cols + c];
    // Half of the final divisor is added to Y0 before the butterflies, so it reaches all four
    // outputs through tp and tm. It needs s >= 1, that is precision <= 13.
    int16_t t = Sat(Y0 + (1 << (s - 1)));
    int16_t tp = Sat(t + Y2), tm = Sat(t - Y2);
    int16_t b0 = Sat(MulHi(Y3, kT2) + Y1), b1 = Sat(MulHi(Y1, kT2) - Y3);
    out[c] = int16_t(Sat(tp + b0) >> s);
    out[cols + c] = int16_t(Sat(tm + b1) >> s);
    out[2 * cols + c] = int16_t(Sat(tm - b1) >> s);
    out[3 * cols + c] = int16_t(Sat(tp - b0) >> s);
  }
}

// Rows v and 8 - v share a set because the column pass leaves out the same cosine for both: rows 1
// and 7 need cos(pi/16), rows 3 and 5 need cos(3pi/16).
const int kSets8[8] = {4, 1, 2, 3, 4, 3, 2, 1};
// Added to a row's sums before the shift by 14, where 8192 is one half. The vector members hold
// copies of these tables, which must stay equal.
const uint32_t kRound8[8] = {8192, 23212, 18081, 13635, 8192, 3637, 4096, 2988};
// With four rows, rows 1 and 3 both need cos(pi/8), which is set 2.
const int kSets4[4] = {4, 2, 4, 2};
const uint32_t kRound4[4] = {0, 18081, 8192, 4096};

typedef void (*RowFn)(const int16_t *, const int32_t *, uint32_t, int32_t *);

// Dequantise, row transform (saturated >> 14) over every row, then the column pass.
template <int Cols, int Rows, RowFn RowT>
void TwoPass(const int16_t *coeffs, int16_t *out, int precision, const int16_t *dequant, const int *sets,
             const uint32_t *rounders)
{
  // Cols must be the number of outputs RowT writes, since y has just that room. The coefficients
  // are read in full before out is written.
  int16_t x[Cols * Rows], Y[Cols * Rows];
  Dequant(coeffs, dequant, Cols, Rows, x);
  for (int r = 0; r < Rows; r++) {
    int32_t y[Cols];
    RowT(x + r * Cols, kProResRowSets[sets[r]], rounders[r], y);
    // A lone x0 of 64 in row 0 gives 64 * 16384 >> 14 = 64, so the row pass keeps the scale and
    // the column pass does the division by 2^(14 - precision).
    for (int c = 0; c < Cols; c++) Y[r * Cols + c] = Sat(y[c] >> 14);
  }
  if (Rows == 8)
    Column8(Y, out, Cols, 14 - precision);
  else
    Column4(Y, out, Cols, 14 - precision);
}

// Float 8-point column of the single-precision members, as the AVX build orders it.
void ColumnFloat8(const float *Y, int16_t *out, int precision)
{
  // The level offset makes in-range values positive, so that truncation after adding 0.5 rounds to
  // nearest; FloatToSample takes the offset off again. At precision 10, -3.6 + 512.5 = 508.9
  // becomes 508, then -4.
  const float K = float((1 << (precision - 1))) + 0.5f;
  for (int c = 0; c < 8; c++) {
    float Y0 = Y[c], Y1 = Y[8 + c], Y2 = Y[16 + c], Y3 = Y[24 + c];
    float Y4 = Y[32 + c], Y5 = Y[40 + c], Y6 = Y[48 + c], Y7 = Y[56 + c];
    float tp35 = Y5 * kTan3 + Y3;
    float m35 = Y5 - Y3 * kTan3;
    float tp17 = Y7 * kTan1 + Y1;
    float tm17 = Y1 * kTan1 - Y7;
    float d1 = tp17 - tp35, b0 = tp17 + tp35;
    float d2 = tm17 - m35, b3 = tm17 + m35;
    float b1 = (d1 + d2) * kCos4, b2 = (d1 - d2) * kCos4;
    float tp26 = Y6 * kTan2 + Y2, tm26 = Y2 * kTan2 - Y6;
    // K enters through Y0 and so reaches all eight outputs. The grouping of these sums must stay
    // as it is, because float addition rounds differently in another order.
    float z = Y0 + K;
    float tp04 = Y4 + z, tm04 = z - Y4;
    float a0 = tp04 + tp26, a3 = tp04 - tp26, a1 = tm04 + tm26, a2 = tm04 - tm26;
    float v[8] = {a0 + b0, a1 + b1, a2 + b2, a3 + b3, a3 - b3, a2 - b2, a1 - b1, a0 - b0};
    for (int r = 0; r < 8; r++) out[r * 8 + c] = FloatToSample(v[r], precision);
  }
}

}  // namespace

void ProResIdct8x8FixedPlain(const int16_t *coeffs, int16_t *out, int precision, const int16_t *dequant)
{
  bool rowsEmpty = true;
  for (int i = 8; i < 64; i++) rowsEmpty &= coeffs[i] == 0;
  int16_t x[64];
  // This shortcut is part of the result, not only a saving. At precision 10 a lone x0 of 8 gives
  // (131072 + 131072) >> 18 = 1 everywhere, while the two-pass path would leave some samples at 0.
  // The test looks at raw coefficients, before dequantising.
  if (rowsEmpty) {
    Dequant(coeffs, dequant, 8, 1, x);
    int32_t y[8];
    Row8(x, kProResRowSets[4], 1u << (27 - precision), y);
    for (int c = 0; c < 8; c++) {
      int16_t v = Sat(y[c] >> (28 - precision));
      for (int r = 0; r < 8; r++) out[r * 8 + c] = v;
    }
    return;
  }
  TwoPass<8, 8, Row8>(coeffs, out, precision, dequant, kSets8, kRound8);
}

void ProResIdct8x8FloatPlain(const int16_t *coeffs, int16_t *out, int precision, const int16_t *dequant)
{
  int16_t x[64];
  Dequant(coeffs, dequant, 8, 8, x);
  // Joins the row shift of 14 and the column shift of 14 - precision in one power of two, so the
  // scaling itself adds no rounding.
  const float S = std::ldexp(1.0f, precision - 28);
  float Y[64];
  for (int r = 0; r < 8; r++) {
    int32_t y[8];
    Row8(x + r * 8, kProResRowSets[kSets8[r]], 0, y);
    for (int c = 0; c < 8; c++) Y[r * 8 + c] = float(y[c]) * S;
  }
  ColumnFloat8(Y, out, precision);
}

void ProResIdct8x4FloatPlain(const int16_t *coeffs, int16_t *out, int precision, const int16_t *dequant)
{
  int16_t x[32];
  Dequant(coeffs, dequant, 8, 4, x);
  const float S = std::ldexp(1.0f, precision - 28);
  const float K = float((1 << (precision - 1))) + 0.5f;
  float Y[32];
  for (int r = 0; r < 4; r++) {
    int32_t y[8];
    Row8(x + r * 8, kProResRowSets[kSets4[r]], 0, y);
    for (int c = 0; c < 8; c++) Y[r * 8 + c] = float(y[c]) * S;
  }
  // The 4-point counterpart of ColumnFloat8: rows 1 and 3 form b0 and b1 with tan(pi/8) alone, and
  // the bias again enters through Y0.
  for (int c = 0; c < 8; c++) {
    float Y0 = Y[c], Y1 = Y[8 + c], Y2 = Y[16 + c], Y3 = Y[24 + c];
    float z = Y0 + K;
    float b0 = Y3 * kTan2 + Y1, b1 = Y1 * kTan2 - Y3;
    float tp = Y2 + z, tm = z - Y2;
    float v[4] = {b0 + tp, b1 + tm, tm - b1, tp - b0};
    for (int r = 0; r < 4; r++) out[r * 8 + c] = FloatToSample(v[r], precision);
  }
}

void ProResIdct8x4(const int16_t *coeffs, int16_t *out, int precision, const int16_t *dequant)
{
  TwoPass<8, 4, Row8>(coeffs, out, precision, dequant, kSets4, kRound4);
}

void ProResIdct4x8(const int16_t *coeffs, int16_t *out, int precision, const int16_t *dequant)
{
  TwoPass<4, 8, Row4>(coeffs, out, precision, dequant, kSets8, kRound8);
}

void ProResIdct4x4(const int16_t *coeffs, int16_t *out, int precision, const int16_t *dequant)
{
  TwoPass<4, 4, Row4>(coeffs, out, precision, dequant, kSets4, kRound4);
}

void ProResIdct2x4(const int16_t *coeffs, int16_t *out, int precision, const int16_t *dequant)
{
  TwoPass<2, 4, Row2>(coeffs, out, precision, dequant, kSets4, kRound4);
}

void ProResIdct4x2(const int16_t *coeffs, int16_t *out, int precision, const int16_t *dequant)
{
  int16_t x[8];
  Dequant(coeffs, dequant, 4, 2, x);
  int32_t z0[4], z1[4];
  Row4(x, kProResRowSets[4], 0, z0);
  Row4(x + 4, kProResRowSets[4], 0, z1);
  // Nothing is shifted between the passes, so there is one rounding, by half of 2^(28 -
  // precision). At precision 10, x0 = 64 gives (2^20 + 2^17) >> 18 = 4.
  const uint32_t R = 1u << (27 - precision);
  const int sh = 28 - precision;
  for (int c = 0; c < 4; c++) {
    out[c] = Sat(int32_t(uint32_t(z0[c]) + uint32_t(z1[c]) + R) >> sh);
    out[4 + c] = Sat(int32_t(uint32_t(z0[c]) - uint32_t(z1[c]) + R) >> sh);
  }
}

void ProResIdct2x2(const int16_t *coeffs, int16_t *out, int precision, const int16_t *dequant)
{
  int16_t x[4];
  Dequant(coeffs, dequant, 2, 2, x);
  // p is a row's sum and q its difference. The weight 4096 is a quarter of 16384, so the final
  // shift is two bits shorter than in the 4x2 transform.
  auto p = [&](int r) { return uint32_t(4096 * (int32_t(x[r * 2]) + x[r * 2 + 1])); };
  auto q = [&](int r) { return uint32_t(4096 * (int32_t(x[r * 2]) - x[r * 2 + 1])); };
  const uint32_t R = 1u << (25 - precision);
  const int sh = 26 - precision;
  out[0] = Sat(int32_t(p(0) + p(1) + R) >> sh);
  out[1] = Sat(int32_t(q(0) + q(1) + R) >> sh);
  out[2] = Sat(int32_t(p(0) - p(1) + R) >> sh);
  out[3] = Sat(int32_t(q(0) - q(1) + R) >> sh);
}

// The double-precision members use fixed cosines so that no runtime library decides the bits.
namespace {
const double kCos1 = 0.98078528040323044913, kCos3 = 0.83146961230254523708;
const double kCos4d = 0.70710678118654752440, kCos5 = 0.55557023301960222474;
const double kCos7 = 0.19509032201612826785;
const double kQ = ((kCos4d + kCos4d) + kCos4d) + kCos4d;
// Sum of the first cosine basis over the left four of eight positions, so the 2x1 and 1x2 results
// are means over half a row or column. The order of the additions fixes the last bits.
const double kOddSum = ((kCos3 + kCos1) + kCos5) + kCos7;

int16_t StoreLow16(double v)
{
  // Rounds in the current mode, by default halves to even (2.5 gives 2), then keeps the low 16
  // bits: 40000 becomes -25536.
  return int16_t(uint16_t(uint32_t(int32_t(std::nearbyint(v)))));
}
}  // namespace

void ProResIdct2x1(const int16_t *coeffs, int16_t *out, int precision, const int16_t *dequant)
{
  // The product keeps its full 32 bits here, unlike DequantValue: 300 * 200 gives 30000, where the
  // 16-bit form would give -2768.
  double x0 = double((int32_t(coeffs[0]) * dequant[0]) >> 1);
  double x1 = double((int32_t(coeffs[1]) * dequant[1]) >> 1);
  double B = kQ * ((kQ * x0) * 2.0);
  double G = kOddSum * ((kQ * x1) * 2.0);
  // kQ * kQ * 2 is about 16, so 2^(precision - 18) gives x0 the same gain, 2^(precision - 14), as
  // the 1x1 case.
  double scale = std::ldexp(1.0, precision - 18);
  out[0] = StoreLow16((B + G) * scale);
  out[1] = StoreLow16((B - G) * scale);
}

void ProResIdct1x2(const int16_t *coeffs, int16_t *out, int precision, const int16_t *dequant)
{
  double x0 = double((int32_t(coeffs[0]) * dequant[0]) >> 1);
  // Factor 8 is the first one of the second matrix row, matching the vertical neighbour.
  double x1 = double((int32_t(coeffs[1]) * dequant[8]) >> 1);
  double u = kQ * x0, v = kOddSum * x1;
  double scale = std::ldexp(1.0, precision - 18);
  // Adds before multiplying by kQ, unlike the 2x1 case; merging the two forms could change the
  // last bits.
  out[0] = StoreLow16(((kQ * (v + u)) * 2.0) * scale);
  out[1] = StoreLow16(((kQ * (u - v)) * 2.0) * scale);
}

void ProResIdct1x1(const int16_t *coeffs, int16_t *out, int precision, const int16_t *dequant)
{
  double x0 = double((int32_t(coeffs[0]) * dequant[0]) >> 1);
  out[0] = StoreLow16(x0 * std::ldexp(1.0, precision - 14));
}
