// YCbCr row kernel families (r408, y408, 2vuy, v408, r4fl, y416): the plain reference of every
// member by format, chroma format, alpha case and scale, and the vector members by name.
#pragma once

#include "prores/kernels/kernels.h"

// Formats of the YCbCr families, the first index of the kernel tables.
enum ProResYccFormat { PRY_R408, PRY_Y408, PRY_2VUY, PRY_V408, PRY_R4FL, PRY_Y416, PRY_COUNT };
// The scales these families serve, in this order: (0,0) (0,1) (1,0) (1,1) (1,2) (2,1) (2,2) (2,3)
// (3,2) (3,3) as (hshift, vshift).
constexpr int kProResYccScales = 10;
extern const int8_t kProResYccScaleShift[kProResYccScales][2];
// Index of (hshift, vshift) in the list above, or -1.
int ProResYccScaleIndex(int32_t hshift, int32_t vshift);
// The format's family, or -1 for any other code.
int ProResYccFormatOf(uint32_t format);

// The plain kernel of a format, chroma format, alpha case and scale index; null where the format
// has none.
ProResRowKernel ProResYccPlain(int format, bool is444, bool alpha, int scale);
// The vector pair of the same member; both null where the plain kernel serves.
ProResKernelPair ProResYccSse2(int format, bool is444, bool alpha, int scale);

// The full-size vector members by name (each streaming one with an Unaligned twin).
void ProResRowsR4fl422(uint8_t *, const int16_t *, int32_t, int32_t, const uint8_t *, int32_t, int32_t);
void ProResRowsR4fl422Alpha(uint8_t *, const int16_t *, int32_t, int32_t, const uint8_t *, int32_t, int32_t);
void ProResRowsR4fl444(uint8_t *, const int16_t *, int32_t, int32_t, const uint8_t *, int32_t, int32_t);
void ProResRowsR4fl444Alpha(uint8_t *, const int16_t *, int32_t, int32_t, const uint8_t *, int32_t, int32_t);
void ProResRowsY416422(uint8_t *, const int16_t *, int32_t, int32_t, const uint8_t *, int32_t, int32_t);
void ProResRowsY416422Alpha(uint8_t *, const int16_t *, int32_t, int32_t, const uint8_t *, int32_t, int32_t);
void ProResRowsY416444(uint8_t *, const int16_t *, int32_t, int32_t, const uint8_t *, int32_t, int32_t);
void ProResRowsY416444Alpha(uint8_t *, const int16_t *, int32_t, int32_t, const uint8_t *, int32_t, int32_t);
void ProResRowsV408422(uint8_t *, const int16_t *, int32_t, int32_t, const uint8_t *, int32_t, int32_t);
void ProResRowsV408422Alpha(uint8_t *, const int16_t *, int32_t, int32_t, const uint8_t *, int32_t, int32_t);
void ProResRowsV408444(uint8_t *, const int16_t *, int32_t, int32_t, const uint8_t *, int32_t, int32_t);
void ProResRowsV408444Alpha(uint8_t *, const int16_t *, int32_t, int32_t, const uint8_t *, int32_t, int32_t);

// 256-bit members of full-size 4:2:2 r4fl and y416 (built for AVX2).
void ProResRowsR4fl422Avx2(uint8_t *, const int16_t *, int32_t, int32_t, const uint8_t *, int32_t, int32_t);
void ProResRowsR4fl422Avx2Unaligned(uint8_t *, const int16_t *, int32_t, int32_t, const uint8_t *, int32_t, int32_t);
void ProResRowsR4fl422AlphaAvx2(uint8_t *, const int16_t *, int32_t, int32_t, const uint8_t *, int32_t, int32_t);
void ProResRowsR4fl422AlphaAvx2Unaligned(uint8_t *, const int16_t *, int32_t, int32_t, const uint8_t *, int32_t,
                                         int32_t);
void ProResRowsY416422Avx2(uint8_t *, const int16_t *, int32_t, int32_t, const uint8_t *, int32_t, int32_t);
void ProResRowsY416422Avx2Unaligned(uint8_t *, const int16_t *, int32_t, int32_t, const uint8_t *, int32_t, int32_t);
void ProResRowsY416422AlphaAvx2(uint8_t *, const int16_t *, int32_t, int32_t, const uint8_t *, int32_t, int32_t);
void ProResRowsY416422AlphaAvx2Unaligned(uint8_t *, const int16_t *, int32_t, int32_t, const uint8_t *, int32_t,
                                         int32_t);

// Single-precision factor of the r4fl kernels: the float nearest 1/8160.
extern const float kProResR4flScale;

// Chroma of the last pixel of every 16-pixel group of 4:2:2 y416 and r4fl rows, from its neighbours.
void ProResRepairSeams(uint32_t format, uint8_t *out, int32_t outStride, int32_t width, int32_t rows);
static_assert(PRY_COUNT == 6 && kProResYccScales == 10, "the kernel table of ProResDsp is sized for these");
