// Inverse transforms (dequantise + inverse DCT into zero-centred samples) and the forward
// transform and quantiser that produce coefficients for them.
#pragma once

#include <cstdint>

// coeffs: compact (8 >> hshift) x (8 >> vshift) block; out: same shape; precision P of the
// samples (13, 10 or 8); dequant: 64 factors in 8x8 raster order.
typedef void (*ProResIdctFn)(const int16_t *coeffs, int16_t *out, int precision, const int16_t *dequant);

// Plain members: the reference arithmetic.
void ProResIdct8x8FixedPlain(const int16_t *coeffs, int16_t *out, int precision, const int16_t *dequant);
void ProResIdct8x8FloatPlain(const int16_t *coeffs, int16_t *out, int precision, const int16_t *dequant);
void ProResIdct8x4FloatPlain(const int16_t *coeffs, int16_t *out, int precision, const int16_t *dequant);
void ProResIdct8x4(const int16_t *coeffs, int16_t *out, int precision, const int16_t *dequant);
void ProResIdct4x8(const int16_t *coeffs, int16_t *out, int precision, const int16_t *dequant);
void ProResIdct4x4(const int16_t *coeffs, int16_t *out, int precision, const int16_t *dequant);
void ProResIdct4x2(const int16_t *coeffs, int16_t *out, int precision, const int16_t *dequant);
void ProResIdct2x4(const int16_t *coeffs, int16_t *out, int precision, const int16_t *dequant);
void ProResIdct2x2(const int16_t *coeffs, int16_t *out, int precision, const int16_t *dequant);
void ProResIdct2x1(const int16_t *coeffs, int16_t *out, int precision, const int16_t *dequant);
void ProResIdct1x2(const int16_t *coeffs, int16_t *out, int precision, const int16_t *dequant);
void ProResIdct1x1(const int16_t *coeffs, int16_t *out, int precision, const int16_t *dequant);

// Vector members, equal to their plain twins: the fixed-point 8x8 and the single-precision
// 8x8 and 8x4 (written with 128-bit operations; selected where the processor reports AVX).
void ProResIdct8x8Sse2(const int16_t *coeffs, int16_t *out, int precision, const int16_t *dequant);
void ProResIdct4x4Sse2(const int16_t *coeffs, int16_t *out, int precision, const int16_t *dequant);
void ProResIdct8x8Avx(const int16_t *coeffs, int16_t *out, int precision, const int16_t *dequant);
void ProResIdct8x4Avx(const int16_t *coeffs, int16_t *out, int precision, const int16_t *dequant);
// The single-precision 8x8 in 256-bit registers: for AVX alone (256-bit columns) and for AVX2
// (two rows per multiply-add too); each chosen where it runs.
void ProResIdct8x8Avx256(const int16_t *coeffs, int16_t *out, int precision, const int16_t *dequant);
void ProResIdct8x8Avx2(const int16_t *coeffs, int16_t *out, int precision, const int16_t *dequant);

// Forward 8x8 transform (half the orthonormal DCT: a uniform block a gives a DC of 4a).
void ProResFdct8x8(const int16_t *samples, int16_t *coeffs);
// Codes 2q + sign from coefficients and factors (2^14 / step).
void ProResQuantise(const int16_t *coeffs, int16_t *codes, const int16_t *factors);

// Row constant sets 1 to 4 (K, C1, C2, C3, C5, C6, C7), shared with the forward transform.
extern const int32_t kProResRowSets[5][7];
