// Inverse-transform kernels of the 8x8 toolkit: the 8-point pass written once for the plain
// 32-bit path and for four-lane vectors, and the table of the chosen entry.
#pragma once

#include <cstdint>

// The inverse transform of one block into 64 row-major values before the rounding shift.
typedef void (*ZarvoGen1IdctFn)(uint32_t *out, const int16_t *coeffs, const int32_t *table);
void ZarvoGen1IdctC(uint32_t *out, const int16_t *coeffs, const int32_t *table);
void ZarvoGen1IdctSse2(uint32_t *out, const int16_t *coeffs, const int32_t *table);

// The entry in use, and its choice from a processor feature word (ZCPU_* bits); plain first.
ZarvoGen1IdctFn ZarvoGen1Idct();
void ZarvoGen1SelectKernels(uint32_t features);

// Wrapping 32-bit arithmetic of the plain pass.
struct ZarvoGen1PlainOps {
  typedef uint32_t V;
  static V Add(V a, V b) { return a + b; }
  static V Sub(V a, V b) { return a - b; }
  // v x k >> 11: the low 32 bits of the product, shifted arithmetically.
  static V Mul11(V v, int32_t k) { return uint32_t(int32_t(v * uint32_t(k)) >> 11); }
};

// One 8-point inverse pass: x holds the (dequantised) inputs, o receives the outputs. The order
// of operations is part of the format.
template <class Op>
inline void ZarvoGen1Idct8(const typename Op::V *x, typename Op::V *o)
{
  typedef typename Op::V V;
  const V a0 = Op::Add(x[0], x[4]), a1 = Op::Sub(x[0], x[4]);
  const V t = Op::Add(x[2], x[6]);
  const V t12 = Op::Sub(Op::Mul11(Op::Sub(x[2], x[6]), 2896), t);
  const V e0 = Op::Add(a0, t), e3 = Op::Sub(a0, t), e1 = Op::Add(a1, t12), e2 = Op::Sub(a1, t12);

  const V z13 = Op::Add(x[5], x[3]), z10 = Op::Sub(x[5], x[3]);
  const V z11 = Op::Add(x[1], x[7]), z12 = Op::Sub(x[1], x[7]);
  const V o7 = Op::Add(z11, z13);
  const V t11 = Op::Mul11(Op::Sub(z11, z13), 2896);
  const V z5 = Op::Mul11(Op::Add(z10, z12), 3784);
  const V o6 = Op::Sub(Op::Add(Op::Mul11(z10, -5352), z5), o7);
  const V o5 = Op::Sub(t11, o6);
  const V o4 = Op::Add(Op::Sub(Op::Mul11(z12, 2217), z5), o5);

  o[0] = Op::Add(e0, o7);
  o[1] = Op::Add(e1, o6);
  o[2] = Op::Add(e2, o5);
  o[3] = Op::Sub(e3, o4);
  o[4] = Op::Add(e3, o4);
  o[5] = Op::Sub(e2, o5);
  o[6] = Op::Sub(e1, o6);
  o[7] = Op::Sub(e0, o7);
}
