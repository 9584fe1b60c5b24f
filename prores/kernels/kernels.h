// Row kernels (one macroblock of samples into output rows), their selection per frame, the
// second-pass writers and the v210 packer, and the kernel table filled from the processor.
#pragma once

#include <cstdint>

#include "prores/prores.h"
#include "prores/transform/transform.h"

typedef void (*ProResRowKernel)(uint8_t *out, const int16_t *samples, int32_t outStride, int32_t rows,
                                const uint8_t *alpha, int32_t alphaStride, int32_t colourMatrix);
// Second pass: v216 rows of one job into the caller's format.
typedef void (*ProResWriterFn)(const uint8_t *intermediate, int32_t intermediateStride,
                               const uint8_t *alphaBuffer, int32_t alphaStride, uint8_t *out,
                               int32_t outStride, int32_t width, int32_t rows, int32_t colourMatrix);
typedef void (*ProResPackFn)(const uint8_t *in, int32_t inStride, uint8_t *out, int32_t outStride,
                             int32_t width, int32_t rows);

// Processor features the kernel table is chosen from.
enum : uint32_t {
  PRCPU_SSE2 = 1u << 0,
  PRCPU_AVX = 1u << 1,  // the decoder's AVX flag: AVX reported and its register state saved by the system
  PRCPU_AVX2 = 1u << 2,  // AVX2 reported, with the same saved state: the AVX2 members may run
  PRCPU_YMM = 1u << 3,   // the AVX members may run (detected with PRCPU_AVX; a forced word may leave it out)
};

// A pair of kernels computing identical bytes: [0] aligned, [1] any buffer.
struct ProResKernelPair {
  ProResRowKernel aligned, unaligned;
};

struct ProResDsp {
  uint32_t cpu;
  ProResIdctFn idct8x8Fixed, idct8x8Float, idct8x4Float, idct4x4;
  ProResKernelPair v216Direct, v216Temp, w216422, v216444, w216444;
  ProResKernelPair rgb444[9];  // 4:4:4 into RGB formats, by ProResWriterKind
  ProResKernelPair ycc[6][2][2][10];  // YCbCr families by ProResYccFormat, 4:4:4, alpha, scale index
  ProResWriterFn write32, write32Alpha, writeBgra, writeBgraAlpha, writeR10k, writeB64a, writeB64aAlpha,
      writeN302, writeR210;
  ProResPackFn packV210, unpackV210;
};

// Plain entries first, then the vector ones that `cpu` allows.
void ProResDspInit(ProResDsp *dsp, uint32_t cpu);
// The processor's features; a seam tests replace to force a level.
extern uint32_t (*g_proResDetectCpu)(void);
uint32_t ProResDetectCpuDefault(void);

struct ProResRowKernelSet {
  const ProResPixelBuffer *outputDescriptor;
  int32_t chromaFormat;
  uint8_t alphaDecoded;
  uint8_t direct;
  uint32_t kernelFormat;
  int32_t bytesPerMacroblock;
  ProResRowKernel kernelUnaligned;
  ProResRowKernel kernelAligned;
  int32_t streamingStores;
  ProResWriterFn writer;    // second pass into an RGB format, or null
  ProResPackFn packer;      // second pass into v210, or null
};

ProResRowKernelSet *ProResSelectRowKernels(ProResRowKernelSet *set, const ProResPixelBuffer *desc,
                                           int32_t chromaFormat, int32_t hshift, int32_t vshift,
                                           uint8_t alphaDecoded, const ProResDsp *dsp);
void ProResWriteRows(const ProResRowKernelSet *set, const uint8_t *intermediate, int32_t intermediateStride,
                     const uint8_t *alphaBuffer, int32_t alphaStride, uint8_t *out, int32_t outStride,
                     int32_t width, int32_t rows, int32_t colourMatrix);
// Bytes per pixel of a kernel format (0 for codes the kernels never produce).
int32_t ProResKernelBytesPerPixel(uint32_t format);

// YCbCr-to-RGB gains for output maximum M and input units per 10-bit step s.
struct ProResRgbGains {
  float y, rv, gv, gu, bu;  // luma and the chroma factors kRV, kGV, kGU, kBU
  float rv2, gv2, gu2, bu2;  // exact halves for sums of two chroma values
};
ProResRgbGains ProResMakeGains(int32_t colourMatrix, double maxValue, double stepUnits);

// 16-bit intermediate kernels, plain.
void ProResRowsV216422Plain(uint8_t *, const int16_t *, int32_t, int32_t, const uint8_t *, int32_t, int32_t);
void ProResRowsW216422Plain(uint8_t *, const int16_t *, int32_t, int32_t, const uint8_t *, int32_t, int32_t);
void ProResRowsV216444Plain(uint8_t *, const int16_t *, int32_t, int32_t, const uint8_t *, int32_t, int32_t);
void ProResRowsW216444Plain(uint8_t *, const int16_t *, int32_t, int32_t, const uint8_t *, int32_t, int32_t);
// Vector members (their names as the selection table lists them).
void ProResRowsV216Direct(uint8_t *, const int16_t *, int32_t, int32_t, const uint8_t *, int32_t, int32_t);
void ProResRowsV216DirectUnaligned(uint8_t *, const int16_t *, int32_t, int32_t, const uint8_t *, int32_t, int32_t);
void ProResRowsV216Temp(uint8_t *, const int16_t *, int32_t, int32_t, const uint8_t *, int32_t, int32_t);
void ProResRowsW216422(uint8_t *, const int16_t *, int32_t, int32_t, const uint8_t *, int32_t, int32_t);
void ProResRowsV216444(uint8_t *, const int16_t *, int32_t, int32_t, const uint8_t *, int32_t, int32_t);
void ProResRowsV216444Unaligned(uint8_t *, const int16_t *, int32_t, int32_t, const uint8_t *, int32_t, int32_t);
void ProResRowsW216444(uint8_t *, const int16_t *, int32_t, int32_t, const uint8_t *, int32_t, int32_t);
// 256-bit members of the 4:2:2 intermediate kernels with plain stores (built for AVX2).
void ProResRowsV216TempAvx2(uint8_t *, const int16_t *, int32_t, int32_t, const uint8_t *, int32_t, int32_t);
void ProResRowsW216422Avx2(uint8_t *, const int16_t *, int32_t, int32_t, const uint8_t *, int32_t, int32_t);

// Second-pass writers: plain family and vector family, index by ProResWriterKind.
enum ProResWriterKind {
  PRW_32, PRW_32_ALPHA, PRW_BGRA, PRW_BGRA_ALPHA, PRW_R10K, PRW_B64A, PRW_B64A_ALPHA, PRW_N302, PRW_R210,
  PRW_COUNT
};
extern const ProResWriterFn kProResWritersPlain[PRW_COUNT];
// The vector writers by name (the entries of kProResWritersSse2).
void ProResWrite32(const uint8_t *, int32_t, const uint8_t *, int32_t, uint8_t *, int32_t, int32_t, int32_t, int32_t);
void ProResWrite32Alpha(const uint8_t *, int32_t, const uint8_t *, int32_t, uint8_t *, int32_t, int32_t, int32_t, int32_t);
void ProResWriteBgra(const uint8_t *, int32_t, const uint8_t *, int32_t, uint8_t *, int32_t, int32_t, int32_t, int32_t);
void ProResWriteBgraAlpha(const uint8_t *, int32_t, const uint8_t *, int32_t, uint8_t *, int32_t, int32_t, int32_t, int32_t);
void ProResWriteR10k(const uint8_t *, int32_t, const uint8_t *, int32_t, uint8_t *, int32_t, int32_t, int32_t, int32_t);
void ProResWriteB64a(const uint8_t *, int32_t, const uint8_t *, int32_t, uint8_t *, int32_t, int32_t, int32_t, int32_t);
void ProResWriteB64aAlpha(const uint8_t *, int32_t, const uint8_t *, int32_t, uint8_t *, int32_t, int32_t, int32_t, int32_t);
void ProResWriteN302(const uint8_t *, int32_t, const uint8_t *, int32_t, uint8_t *, int32_t, int32_t, int32_t, int32_t);
void ProResWriteR210(const uint8_t *, int32_t, const uint8_t *, int32_t, uint8_t *, int32_t, int32_t, int32_t, int32_t);
extern const ProResWriterFn kProResWritersSse2[PRW_COUNT];
// 256-bit members, equal to the plain writers (built for AVX2; chosen where it runs).
extern const ProResWriterFn kProResWritersAvx2[PRW_COUNT];

void ProResPackV210(const uint8_t *in, int32_t inStride, uint8_t *out, int32_t outStride, int32_t width, int32_t rows);
void ProResPackV210Sse2(const uint8_t *in, int32_t inStride, uint8_t *out, int32_t outStride, int32_t width,
                        int32_t rows);
void ProResPackV210Avx2(const uint8_t *in, int32_t inStride, uint8_t *out, int32_t outStride, int32_t width,
                        int32_t rows);
void ProResUnpackV210(const uint8_t *in, int32_t inStride, uint8_t *out, int32_t outStride, int32_t width, int32_t rows);
