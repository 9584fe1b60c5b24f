// Plain generation-2 inverse transforms (adaptive integer and legacy float), the stores of their
// 16-bit results, and the DC estimate of 8x8 pixel areas.
#include "zarvo/gen2/gen2_kernels.h"

namespace {

// The shift keeps the sign and rounds towards minus infinity, so -5 shifted by 2 gives -2, the
// same as the arithmetic lane shift of the SSE2 kernels.
inline int16_t Shr(int16_t v, int n)
{
  return int16_t(v >> n);
}

// Two passes of the same 1-D transform: over u for each v, then over v for each x. The second pass
// leaves y along the inner index of p, so the final store also transposes.
void IdctFull(const int16_t *k, int16_t *dst, int32_t stride)
{
  int16_t p[8][8];  // p[x][v]: first pass over u, per vertical frequency
  for (int v = 0; v < 8; v++) {
    int16_t col[8];
    for (int u = 0; u < 8; u++) col[u] = k[8 * u + v];
    ZarvoGen2IdctRow(col);
    for (int x = 0; x < 8; x++) p[x][v] = col[x];
  }
  for (int x = 0; x < 8; x++) {
    ZarvoGen2IdctRow(p[x]);
    for (int y = 0; y < 8; y++) dst[y * stride + x] = Shr(p[x][y], 6);
  }
}

// Only u + v <= 3 can be non-zero: the vertical frequencies 4..7 of the first pass are all zero.
void IdctReduced(const int16_t *k, int16_t *dst, int32_t stride)
{
  // Must start as zeros: the first pass fills columns 0..3 only, while the second reads all eight.
  int16_t p[8][8] = {};
  for (int v = 0; v < 4; v++) {
    int16_t col[8] = {k[v], k[8 + v], k[16 + v], k[24 + v], 0, 0, 0, 0};
    ZarvoGen2IdctRow(col);
    for (int x = 0; x < 8; x++) p[x][v] = col[x];
  }
  for (int x = 0; x < 8; x++) {
    ZarvoGen2IdctRow(p[x]);
    for (int y = 0; y < 8; y++) dst[y * stride + x] = Shr(p[x][y], 6);
  }
}

// With only K[0] set, both passes copy it to every position, which leaves just the final shift:
// 100 gives 1 and -100 gives -2.
void IdctDc(const int16_t *k, int16_t *dst, int32_t stride)
{
  int16_t v = Shr(k[0], 6);
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 8; x++) dst[y * stride + x] = v;
}

// The plain transform-and-add: the transform's 16-bit rows, then the add store.
template <ZarvoIdctFn IDCT>
void IdctAdd(const int16_t *k, uint8_t *dst, int32_t pitch)
{
  int16_t v[64];
  IDCT(k, v, 8);
  // After the shift by 6 each value lies in -512..511, so the sum with a sample cannot wrap here
  // and only the clamp takes effect.
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 8; x++)
      dst[y * pitch + x] = ZarvoClampByte(ZarvoWrap16(dst[y * pitch + x] + v[8 * y + x]));
}

void LegacyIdct4(const int32_t *levels, const float *dc, const float *matrix, float scale,
                 int16_t *out)
{
  for (int b = 0; b < 4; b++)
    ZarvoGen2LegacyIdctBlock(levels + 64 * b, dc[b], matrix, scale, out + 64 * b);
}

void Put16(uint8_t *dst, int32_t pitch, const int16_t *src, int32_t stride, int rows)
{
  for (int y = 0; y < rows; y++)
    for (int x = 0; x < 16; x++) dst[y * pitch + x] = ZarvoClampByte(src[y * stride + x]);
}

// The wrap comes before the clamp, as in 16-bit lanes: 200 + 32600 becomes -32736 and is stored as
// 0, not 255.
void Add16(uint8_t *dst, int32_t pitch, const uint8_t *pred, int32_t predPitch, const int16_t *src,
           int32_t stride, int rows)
{
  for (int y = 0; y < rows; y++)
    for (int x = 0; x < 16; x++)
      dst[y * pitch + x] =
          ZarvoClampByte(ZarvoWrap16(pred[y * predPitch + x] + src[y * stride + x]));
}

void AddDc16(uint8_t *dst, int32_t pitch, const uint8_t *pred, int32_t predPitch,
             const int16_t *dc)
{
  for (int y = 0; y < 16; y++)
    for (int x = 0; x < 16; x++)
      dst[y * pitch + x] =
          ZarvoClampByte(ZarvoWrap16(pred[y * predPitch + x] + dc[(y >> 3) * 2 + (x >> 3)]));
}

inline int Avg(int a, int b)
{
  return (a + b + 1) >> 1;
}

void DcSum(uint32_t *out, const uint8_t *src, int32_t pitch, int count)
{
  for (int i = 0; i < count; i++) {
    uint32_t sum = 0;
    for (int x = 8 * i; x < 8 * i + 8; x++) {
      const uint8_t *s = src + x;
      // Every level of the tree rounds halves up, so the pairing is part of the result: seven rows
      // of 0 and a last row of 1 average to 1.
      int a = Avg(Avg(s[0], s[pitch]), Avg(s[2 * pitch], s[3 * pitch]));
      int b = Avg(Avg(s[4 * pitch], s[5 * pitch]), Avg(s[6 * pitch], s[7 * pitch]));
      sum += uint32_t(Avg(a, b));
    }
    out[i] = sum;
  }
}

}  // namespace

void ZarvoGen2IdctRow(int16_t x[8])
{
  auto W = ZarvoWrap16;
  // Copies of all inputs, because the outputs overwrite x.
  const int16_t x0 = x[0], x1 = x[1], x2 = x[2], x3 = x[3], x4 = x[4], x5 = x[5], x6 = x[6],
                x7 = x[7];
  // Even inputs give h, t, d and f, odd inputs r, w, g and z; outputs j and 7 - j are the sum and
  // difference of one such pair.
  int16_t e0 = W(x0 + x4), e1 = W(x0 - x4);
  int16_t e2 = W(Shr(x6, 1) + W(x2 + Shr(x2, 2)));
  int16_t e3 = W(Shr(x2, 1) - W(x6 + Shr(x6, 2)));
  int16_t h = W(e0 + e2), f = W(e0 - e2), t = W(e1 + e3), d = W(e1 - e3);
  int16_t l = W(x3 - x5), m = W(x7 + l), a = W(x5 + x3), o = W(x1 + a), c = W(x1 - a),
          n = W(l - x7);
  // Each shift truncates on its own and must not be merged: for o = -1, o + (o >> 2) - (o >> 4) is
  // -1, but (19 * o) >> 4 would be -2.
  int16_t r = W(Shr(m, 2) + W(W(o + Shr(o, 2)) - Shr(o, 4)));
  int16_t w = W(c + W(W(n - Shr(n, 2)) - Shr(n, 4)));
  int16_t g = W(W(W(c - Shr(c, 2)) - Shr(c, 4)) - n);
  int16_t z = W(Shr(o, 2) - W(W(m + Shr(m, 2)) - Shr(m, 4)));
  x[0] = W(h + r);
  x[1] = W(t + w);
  x[2] = W(d + g);
  x[3] = W(f + z);
  x[4] = W(f - z);
  x[5] = W(d - g);
  x[6] = W(t - w);
  x[7] = W(h - r);
}

void ZarvoGen2LegacyIdctBlock(const int32_t *levels, float dc, const float *matrix, float scale,
                              int16_t *out)
{
  float f[64];
  // Entry 0 of levels and matrix is not read, since the DC arrives separately. The matrix is
  // multiplied by the factor first, as in the SSE2 version, so that float rounding agrees.
  for (int i = 1; i < 64; i++) f[i] = float(levels[i]) * (matrix[i] * scale);
  f[0] = (dc * 0.125f) + 512.5f;
  float g[64];
  // The first pass runs over v for each u and leaves rows of y in g; the second runs along each
  // row over u.
  for (int u = 0; u < 8; u++) {
    float y[8];
    ZarvoGen2LegacyIdct8<float>(f[u], f[8 + u], f[16 + u], f[24 + u], f[32 + u], f[40 + u],
                                f[48 + u], f[56 + u], y, kZarvoLegacyC1, kZarvoLegacyC2,
                                kZarvoLegacyC3, kZarvoLegacyC4);
    for (int j = 0; j < 8; j++) g[8 * j + u] = y[j];
  }
  for (int row = 0; row < 8; row++) {
    const float *z = g + 8 * row;
    float y[8];
    ZarvoGen2LegacyIdct8<float>(z[0], z[1], z[2], z[3], z[4], z[5], z[6], z[7], y, kZarvoLegacyC1,
                                kZarvoLegacyC2, kZarvoLegacyC3, kZarvoLegacyC4);
    for (int x = 0; x < 8; x++) {
      // The limits keep the conversion to int in range. Conversion truncates, and the 512.5 put
      // into the DC makes that round to nearest while the sum stays positive: 515.1 gives 3, 509.9
      // gives -3.
      float v = y[x] < -32768.0f ? -32768.0f : y[x] > 32767.0f ? 32767.0f : y[x];
      out[8 * row + x] = ZarvoWrap16(int(v) - 512);
    }
  }
}

void ZarvoGen2IdctInitC(ZarvoGen2Dsp *dsp)
{
  dsp->idct[ZARVO_IDCT_DC] = IdctDc;
  dsp->idct[ZARVO_IDCT_REDUCED] = IdctReduced;
  dsp->idct[ZARVO_IDCT_FULL] = IdctFull;
  // Zero frequencies change nothing in the full transform.
  dsp->idct[ZARVO_IDCT_SIX] = IdctFull;
  dsp->idct[ZARVO_IDCT_TWO] = IdctFull;
  dsp->idct[ZARVO_IDCT_THREE] = IdctFull;
  dsp->idct[ZARVO_IDCT_ONE] = IdctFull;
  dsp->idct[ZARVO_IDCT_SEVEN] = IdctFull;
  // Each add entry wraps the transform that the same form has in idct, so both tables yield the
  // same residual.
  dsp->idctAdd[ZARVO_IDCT_DC] = IdctAdd<IdctDc>;
  dsp->idctAdd[ZARVO_IDCT_REDUCED] = IdctAdd<IdctReduced>;
  dsp->idctAdd[ZARVO_IDCT_FULL] = IdctAdd<IdctFull>;
  dsp->idctAdd[ZARVO_IDCT_SIX] = IdctAdd<IdctFull>;
  dsp->idctAdd[ZARVO_IDCT_TWO] = IdctAdd<IdctFull>;
  dsp->idctAdd[ZARVO_IDCT_THREE] = IdctAdd<IdctFull>;
  dsp->idctAdd[ZARVO_IDCT_ONE] = IdctAdd<IdctFull>;
  dsp->idctAdd[ZARVO_IDCT_SEVEN] = IdctAdd<IdctFull>;
  dsp->legacyIdct = LegacyIdct4;
  dsp->put16 = Put16;
  dsp->add16 = Add16;
  dsp->addDc16 = AddDc16;
  dsp->dcSum = DcSum;
}
