// Forward and inverse 8x8 transforms (scaled integer Arai-Agui-Nakajima) and reciprocal
// quantisation. The inverse path wraps in 32 bits exactly as the format defines it.
#include <cstring>

#include "zarvo/features.h"
#include "zarvo/gen1/gen1_kernels.h"
#include "zarvo/gen1/gen1_toolkit.h"

namespace {

// v x k >> 11 with a 64-bit product: the forward transform's products pass 32 bits on
// high-contrast blocks, and only the encoder uses it.
inline int32_t FMul(int32_t v, int32_t k)
{
  return int32_t((int64_t(v) * k) >> 11);
}

// One 8-point forward pass over in[0], in[step], ... in[7 step].
inline void Fdct1D(int32_t *p, int step, int shift)
{
  const int32_t d0 = p[0], d1 = p[step], d2 = p[2 * step], d3 = p[3 * step];
  const int32_t d4 = p[4 * step], d5 = p[5 * step], d6 = p[6 * step], d7 = p[7 * step];
  const int32_t m = 1 << shift;
  const int32_t tmp0 = (d0 + d7) * m, tmp7 = (d0 - d7) * m;
  const int32_t tmp1 = (d1 + d6) * m, tmp6 = (d1 - d6) * m;
  const int32_t tmp2 = (d2 + d5) * m, tmp5 = (d2 - d5) * m;
  const int32_t tmp3 = (d3 + d4) * m, tmp4 = (d3 - d4) * m;

  const int32_t t10 = tmp0 + tmp3, t13 = tmp0 - tmp3, t11 = tmp1 + tmp2, t12 = tmp1 - tmp2;
  p[0] = t10 + t11;
  p[4 * step] = t10 - t11;
  const int32_t z1 = FMul(t12 + t13, 1448);
  p[2 * step] = t13 + z1;
  p[6 * step] = t13 - z1;

  const int32_t u10 = tmp4 + tmp5, u11 = tmp5 + tmp6, u12 = tmp6 + tmp7;
  const int32_t z5 = FMul(u10 - u12, 784);
  const int32_t z2 = FMul(u10, 1108) + z5;
  const int32_t z4 = FMul(u12, 2676) + z5;
  const int32_t z3 = FMul(u11, 1448);
  const int32_t z11 = tmp7 + z3, z13 = tmp7 - z3;
  p[5 * step] = z13 + z2;
  p[3 * step] = z13 - z2;
  p[step] = z11 + z4;
  p[7 * step] = z11 - z4;
}

void Fdct(int32_t *out)
{
  for (int r = 0; r < 8; r++) Fdct1D(out + 8 * r, 1, 8);
  for (int c = 0; c < 8; c++) Fdct1D(out + c, 8, 0);
}

void Quant(int16_t *out, const int32_t *in, const int32_t *r)
{
  for (int i = 0; i < 64; i++) out[i] = int16_t((int64_t(r[i]) * in[i] + 0x1FFFFFFF) >> 30);
}

// Wrapping 32-bit helpers of the inverse transform.
inline uint32_t Sra(uint32_t v, int n)
{
  return uint32_t(int32_t(v) >> n);
}
inline uint32_t Mul11(uint32_t v, int32_t k)
{
  return Sra(v * uint32_t(k), 11);
}

inline uint8_t Pixel(uint32_t v)
{
  return uint8_t(Sra(v + 127, 8));
}

// The inverse transform through the chosen kernel. A DC-only block gives its column value
// everywhere, exactly as the full passes would, and needs no kernel.
void Idct(uint32_t *out, const int16_t *c, const int32_t *table)
{
  uint32_t ac = 0;
  for (int i = 1; i < 64; i++) ac |= uint16_t(c[i]);
  if (ac == 0) {
    const uint32_t v = Mul11(uint32_t(int32_t(c[0])), table[0]);
    for (int i = 0; i < 64; i++) out[i] = v;
    return;
  }
  ZarvoGen1Idct()(out, c, table);
}

}  // namespace

// The full inverse transform into 64 row-major values before the final rounding shift.
void ZarvoGen1IdctC(uint32_t *out, const int16_t *c, const int32_t *table)
{
  uint32_t cols[64];
  for (int k = 0; k < 8; k++) {
    bool acOnly = true;
    for (int j = 1; j < 8; j++) acOnly = acOnly && c[k + 8 * j] == 0;
    if (acOnly) {
      const uint32_t v = Mul11(uint32_t(int32_t(c[k])), table[k]);
      for (int j = 0; j < 8; j++) cols[k + 8 * j] = v;
      continue;
    }
    uint32_t x[8], o[8];
    for (int j = 0; j < 8; j++) x[j] = Mul11(uint32_t(int32_t(c[k + 8 * j])), table[k + 8 * j]);
    ZarvoGen1Idct8<ZarvoGen1PlainOps>(x, o);
    for (int j = 0; j < 8; j++) cols[k + 8 * j] = o[j];
  }
  for (int r = 0; r < 8; r++) {
    const uint32_t *x = cols + 8 * r;
    // A row holding only x0 passes it unchanged to all eight outputs.
    if ((x[1] | x[2] | x[3] | x[4] | x[5] | x[6] | x[7]) == 0) {
      for (int j = 0; j < 8; j++) out[8 * r + j] = x[0];
      continue;
    }
    ZarvoGen1Idct8<ZarvoGen1PlainOps>(x, out + 8 * r);
  }
}

namespace {

ZarvoGen1IdctFn g_idct = ZarvoGen1IdctC;

}  // namespace

ZarvoGen1IdctFn ZarvoGen1Idct()
{
  return __atomic_load_n(&g_idct, __ATOMIC_RELAXED);
}

void ZarvoGen1SelectKernels(uint32_t features)
{
  const ZarvoGen1IdctFn idct = (features & ZCPU_SSE2) ? ZarvoGen1IdctSse2 : ZarvoGen1IdctC;
  __atomic_store_n(&g_idct, idct, __ATOMIC_RELAXED);
}

void ZarvoFdct8x8U8(int32_t *out, const uint8_t *in)
{
  for (int i = 0; i < 64; i++) out[i] = in[i];
  Fdct(out);
}

void ZarvoFdct8x8S8(int32_t *out, const int8_t *in)
{
  for (int i = 0; i < 64; i++) out[i] = in[i];
  Fdct(out);
}

void ZarvoQuantIntra(int16_t *out, const int32_t *in, uint32_t q)
{
  Quant(out, in, ZarvoRIntra[q & 15]);
}

void ZarvoQuantInter(int16_t *out, const int32_t *in, uint32_t q)
{
  Quant(out, in, ZarvoRInter[q & 15]);
}

void ZarvoIdctPut(uint8_t *dst, intptr_t pitch, const int16_t *coeffs, const int32_t *table)
{
  uint32_t v[64];
  Idct(v, coeffs, table);
  for (int r = 0; r < 8; r++)
    for (int c = 0; c < 8; c++) dst[r * pitch + c] = Pixel(v[8 * r + c]);
}

void ZarvoIdctPut2x(uint8_t *dst, intptr_t pitch, const int16_t *coeffs, const int32_t *table)
{
  uint32_t v[64];
  Idct(v, coeffs, table);
  for (int r = 0; r < 8; r++) {
    uint8_t *row = dst + 2 * r * pitch;
    for (int c = 0; c < 8; c++) row[2 * c] = row[2 * c + 1] = Pixel(v[8 * r + c]);
    std::memcpy(row + pitch, row, 16);
  }
}

void ZarvoIdctPutIntra(uint8_t *dst, intptr_t pitch, const int16_t *coeffs, uint32_t q)
{
  ZarvoIdctPut(dst, pitch, coeffs, ZarvoDIntra[q & 15]);
}

void ZarvoIdctPutIntra2x(uint8_t *dst, intptr_t pitch, const int16_t *coeffs, uint32_t q)
{
  ZarvoIdctPut2x(dst, pitch, coeffs, ZarvoDIntra[q & 15]);
}

void ZarvoIdctPutInter(uint8_t *dst, intptr_t pitch, const int16_t *coeffs, uint32_t q)
{
  ZarvoIdctPut(dst, pitch, coeffs, ZarvoDInter[q & 15]);
}

void ZarvoIdctAddInter(uint8_t *dst, intptr_t pitch, const int16_t *coeffs, uint32_t q,
                       const uint8_t *ref, intptr_t refPitch)
{
  uint32_t v[64];
  Idct(v, coeffs, ZarvoDInter[q & 15]);
  // Each reference row is taken whole before its destination row is written (the two may
  // overlap when the output set is the reference set).
  for (int r = 0; r < 8; r++) {
    uint8_t row[8];
    std::memcpy(row, ref + r * refPitch, 8);
    for (int c = 0; c < 8; c++) row[c] = uint8_t(row[c] + Pixel(v[8 * r + c]));
    std::memcpy(dst + r * pitch, row, 8);
  }
}
