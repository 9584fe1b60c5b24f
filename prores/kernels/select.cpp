// The kernel table chosen from the processor, the per-frame kernel selection and the row output
// that runs after every slice job.
#include <cpuid.h>

#include "prores/kernels/kernels.h"
#include "prores/kernels/rgb444.h"
#include "prores/kernels/ycc.h"

// Turns the processor's feature bits into a mask, fills a table of kernel pointers from it, picks
// the row kernels for a frame and finishes that frame's rows. ProResDspInit has to fill the table
// before ProResSelectRowKernels reads it, and the set filled there drives ProResWriteRows. Kernels
// either write straight into the output or decode to a v216 or w216 intermediate, which a packer
// or writer then converts; the set's direct flag records which path applies.
uint32_t ProResDetectCpuDefault(void)
{
  unsigned regs[4];
  if (!__get_cpuid(1, &regs[0], &regs[1], &regs[2], &regs[3])) return 0;
  uint32_t cpu = 0;
  if (regs[3] & (1u << 26)) cpu |= PRCPU_SSE2;
  // AVX counts only when the system saves the wide registers (OSXSAVE and XCR0 bits 1-2).
  const bool avx = (regs[2] & (1u << 28)) != 0, osxsave = (regs[2] & (1u << 27)) != 0;
  if (avx && osxsave) {
    uint32_t lo, hi;
    // xgetbv raises an invalid-opcode fault while OSXSAVE is clear, so the test above has to come
    // first.
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    if ((lo & 6) == 6) {
      cpu |= PRCPU_AVX | PRCPU_YMM;
      unsigned ext[4];
      // Nested here so that the detector reports PRCPU_AVX2 only together with PRCPU_YMM.
      if (__get_cpuid_count(7, 0, &ext[0], &ext[1], &ext[2], &ext[3]) && (ext[1] & (1u << 5))) cpu |= PRCPU_AVX2;
    }
  }
  return cpu;
}

uint32_t (*g_proResDetectCpu)(void) = ProResDetectCpuDefault;

void ProResDspInit(ProResDsp *d, uint32_t cpu)
{
  d->cpu = cpu;
  // Plain kernels go in first and the branches below overwrite them, so a mask of 0 still gets a
  // usable table and a later branch wins over an earlier one.
  d->idct8x8Fixed = ProResIdct8x8FixedPlain;
  d->idct8x8Float = ProResIdct8x8FloatPlain;
  d->idct8x4Float = ProResIdct8x4FloatPlain;
  d->idct4x4 = ProResIdct4x4;
  d->v216Direct = {ProResRowsV216422Plain, ProResRowsV216422Plain};
  d->v216Temp = {ProResRowsV216422Plain, ProResRowsV216422Plain};
  d->w216422 = {ProResRowsW216422Plain, ProResRowsW216422Plain};
  d->v216444 = {ProResRowsV216444Plain, ProResRowsV216444Plain};
  d->w216444 = {ProResRowsW216444Plain, ProResRowsW216444Plain};
  for (int k = 0; k < PRW_COUNT; k++) d->rgb444[k] = {kProResRgb444Plain[k], kProResRgb444Plain[k]};
  for (int f = 0; f < PRY_COUNT; f++)
    for (int c = 0; c < 2; c++)
      for (int a = 0; a < 2; a++)
        for (int i = 0; i < kProResYccScales; i++) {
          const ProResRowKernel k = ProResYccPlain(f, c, a, i);
          const ProResKernelPair v = ProResYccSse2(f, c, a, i);
          // The vector pair needs both the SSE2 bit and an existing kernel; otherwise the plain
          // kernel serves both alignments. ProResSelectRowKernels tests the entry for null before
          // using it.
          d->ycc[f][c][a][i] = (cpu & PRCPU_SSE2) && v.aligned ? v : ProResKernelPair{k, k};
        }
  const ProResWriterFn *w = kProResWritersPlain;
  d->packV210 = ProResPackV210;
  d->unpackV210 = ProResUnpackV210;
  if (cpu & PRCPU_SSE2) {
    d->idct8x8Fixed = ProResIdct8x8Sse2;
    d->idct4x4 = ProResIdct4x4Sse2;
    d->packV210 = ProResPackV210Sse2;
    d->idct8x8Float = ProResIdct8x8Avx;
    d->idct8x4Float = ProResIdct8x4Avx;
    d->v216Direct = {ProResRowsV216Direct, ProResRowsV216DirectUnaligned};
    d->v216Temp = {ProResRowsV216Temp, ProResRowsV216Temp};
    d->w216422 = {ProResRowsW216422, ProResRowsW216422};
    d->v216444 = {ProResRowsV216444, ProResRowsV216444Unaligned};
    d->w216444 = {ProResRowsW216444, ProResRowsW216444};
    w = kProResWritersSse2;
    for (int k = 0; k < PRW_COUNT; k++) d->rgb444[k] = {kProResRgb444Sse2[k], kProResRgb444Sse2Unaligned[k]};
  }
  if ((cpu & PRCPU_SSE2) && (cpu & PRCPU_YMM)) d->idct8x8Float = ProResIdct8x8Avx256;
  if ((cpu & PRCPU_SSE2) && (cpu & PRCPU_AVX2)) {
    d->idct8x8Float = ProResIdct8x8Avx2;
    w = kProResWritersAvx2;
    d->packV210 = ProResPackV210Avx2;
    d->v216Temp = {ProResRowsV216TempAvx2, ProResRowsV216TempAvx2};
    d->w216422 = {ProResRowsW216422Avx2, ProResRowsW216422Avx2};
    // Only these 4:2:2 cells with scale index 0 change; the rest of the ycc table keeps what the
    // loop above stored.
    d->ycc[PRY_R4FL][0][0][0] = {ProResRowsR4fl422Avx2, ProResRowsR4fl422Avx2Unaligned};
    d->ycc[PRY_R4FL][0][1][0] = {ProResRowsR4fl422AlphaAvx2, ProResRowsR4fl422AlphaAvx2Unaligned};
    d->ycc[PRY_Y416][0][0][0] = {ProResRowsY416422Avx2, ProResRowsY416422Avx2Unaligned};
    d->ycc[PRY_Y416][0][1][0] = {ProResRowsY416422AlphaAvx2, ProResRowsY416422AlphaAvx2Unaligned};
  }
  d->write32 = w[PRW_32];
  d->write32Alpha = w[PRW_32_ALPHA];
  d->writeBgra = w[PRW_BGRA];
  d->writeBgraAlpha = w[PRW_BGRA_ALPHA];
  d->writeR10k = w[PRW_R10K];
  d->writeB64a = w[PRW_B64A];
  d->writeB64aAlpha = w[PRW_B64A_ALPHA];
  d->writeN302 = w[PRW_N302];
  d->writeR210 = w[PRW_R210];
}

int32_t ProResKernelBytesPerPixel(uint32_t f)
{
  switch (f) {
    case PRF_32: case PRF_BGRA: case PRF_R10K: case PRF_L302: case PRF_N302: case PRF_R210:
    case PRF_R408: case PRF_Y408: case PRF_V216: case PRF_V408: case PRF_W216:
      return 4;
    case PRF_2VUY: case PRF_YUVS:
      return 2;
    case PRF_B64A: case PRF_B64V: case PRF_Y416:
      return 8;
    case PRF_R4FL:
      return 16;
    default:
      // v210 also lands here, since 6 of its pixels share 16 bytes; selection swaps in w216 before
      // it asks.
      return 0;
  }
}

// Writer kind of an RGB format (with alpha where the format carries it), or -1.
static int RgbKind(uint32_t format, bool alpha)
{
  switch (format) {
    case PRF_32: return alpha ? PRW_32_ALPHA : PRW_32;
    case PRF_BGRA: return alpha ? PRW_BGRA_ALPHA : PRW_BGRA;
    case PRF_R10K: return PRW_R10K;
    case PRF_B64A: return alpha ? PRW_B64A_ALPHA : PRW_B64A;
    case PRF_N302: return PRW_N302;
    case PRF_R210: return PRW_R210;
    default: return -1;
  }
}

static ProResWriterFn SecondPassWriter(uint32_t format, bool alpha, const ProResDsp *d)
{
  switch (format) {
    case PRF_32: return alpha ? d->write32Alpha : d->write32;
    case PRF_BGRA: return alpha ? d->writeBgraAlpha : d->writeBgra;
    case PRF_R10K: return d->writeR10k;
    case PRF_B64A: return alpha ? d->writeB64aAlpha : d->writeB64a;
    case PRF_N302: return d->writeN302;
    case PRF_R210: return d->writeR210;
    default: return nullptr;
  }
}

ProResRowKernelSet *ProResSelectRowKernels(ProResRowKernelSet *set, const ProResPixelBuffer *desc,
                                           int32_t chromaFormat, int32_t hshift, int32_t vshift,
                                           uint8_t alphaDecoded, const ProResDsp *d)
{
  *set = ProResRowKernelSet{};
  // Only the pointer is kept, and ProResWriteRows reads the pixel format through it, so desc must
  // outlive the set.
  set->outputDescriptor = desc;
  set->chromaFormat = chromaFormat;
  set->alphaDecoded = alphaDecoded;
  set->direct = 1;
  const uint32_t requested = desc->pixelFormat;
  set->kernelFormat = requested;
  if (requested == PRF_V210) {
    set->direct = 0;
    set->kernelFormat = PRF_W216;
    set->packer = d->packV210;
  } else if (chromaFormat == 2 && SecondPassWriter(requested, alphaDecoded, d)) {
    // l302 has no writer: it is left without kernels and refused rather than decoded to nowhere.
    set->direct = 0;
    // The writer blends each odd pixel's chroma with that of the next pair, which can lie in the
    // neighbouring macroblock, so 4:2:2 sources reach RGB through finished v216 rows. 4:4:4
    // sources have no such dependency and stay direct.
    set->kernelFormat = PRF_V216;
    set->writer = SecondPassWriter(requested, alphaDecoded, d);
  }
  // Sized for the format the kernels write, not the requested one: v210 goes through w216, giving
  // 16 * 4 = 64 bytes, or 8 * 4 = 32 when hshift is 1.
  set->bytesPerMacroblock = (16 >> hshift) * ProResKernelBytesPerPixel(set->kernelFormat);
  const bool full = hshift == 0 && vshift == 0;
  const ProResKernelPair *pair = nullptr;
  int streaming = 0;
  if (full && chromaFormat == 2) {
    if (set->kernelFormat == PRF_V216) {
      pair = set->direct ? &d->v216Direct : &d->v216Temp;
      // Streaming stores bypass the cache, which suits final output but not an intermediate that
      // the writer reads back.
      streaming = set->direct;
    } else if (set->kernelFormat == PRF_W216) {
      pair = &d->w216422;
    }
  } else if (full && chromaFormat == 3) {
    if (set->kernelFormat == PRF_V216) {
      pair = &d->v216444;
      streaming = 1;
    } else if (set->kernelFormat == PRF_W216) {
      pair = &d->w216444;
    } else if (RgbKind(set->kernelFormat, alphaDecoded) >= 0) {
      pair = &d->rgb444[RgbKind(set->kernelFormat, alphaDecoded)];
      streaming = 1;
    }
  }
  const int ycc = ProResYccFormatOf(set->kernelFormat), scale = ProResYccScaleIndex(hshift, vshift);
  // Fallback for direct output only: a two-pass format that found no pair above, such as v210 with
  // a nonzero shift, leaves with no kernels set.
  if (!pair && set->direct && ycc >= 0 && scale >= 0 && (chromaFormat == 2 || chromaFormat == 3)) {
    // alphaDecoded is folded to 0 or 1 because it indexes a two-entry dimension.
    const ProResKernelPair &p = d->ycc[ycc][chromaFormat == 3][alphaDecoded ? 1 : 0][scale];
    if (p.aligned) {
      pair = &p;
      streaming = ycc == PRY_R4FL || ycc == PRY_Y416;
    }
  }
  if (pair) {
    set->kernelAligned = pair->aligned;
    set->kernelUnaligned = pair->unaligned;
    set->streamingStores = streaming;
  }
  return set;
}

void ProResWriteRows(const ProResRowKernelSet *set, const uint8_t *intermediate, int32_t intermediateStride,
                     const uint8_t *alphaBuffer, int32_t alphaStride, uint8_t *out, int32_t outStride,
                     int32_t width, int32_t rows, int32_t colourMatrix)
{
  if (set->direct) {
    const uint32_t f = set->outputDescriptor->pixelFormat;
    // The kernels have already filled out, so the intermediate and alpha arguments go unused here.
    // The repair works in place on the two formats that store chroma for every pixel although the
    // source is 4:2:2.
    if (set->chromaFormat == 2 && (f == PRF_Y416 || f == PRF_R4FL)) ProResRepairSeams(f, out, outStride, width, rows);
    return;
  }
  // Selection sets at most one of packer and writer; with neither, out is left untouched. Only the
  // writer takes alpha and the colour matrix.
  if (set->packer) {
    set->packer(intermediate, intermediateStride, out, outStride, width, rows);
  } else if (set->writer) {
    set->writer(intermediate, intermediateStride, alphaBuffer, alphaStride, out, outStride, width, rows,
                colourMatrix);
  }
}
