// Inside of the ProRes decoder: the chained input and its cursors, the frame header, the
// per-picture, per-job, per-slice and per-worker records, and the decoder behind a handle.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "prores/kernels/kernels.h"
#include "prores/prores.h"
#include "prores/transform/transform.h"

// ---- Chained input --------------------------------------------------------------------------

struct ProResBufferChain {
  const uint8_t *data;
  uint64_t size;
  const ProResBufferChain *next;
};

// A read position: bytes beyond the last node read as 0.
struct ProResCursor {
  const uint8_t *data;
  uint64_t left;
  const ProResBufferChain *next;
};

void ProResCursorInit(ProResCursor *c, const ProResBufferChain *chain);
void ProResCursorAdvance(ProResCursor *c, uint64_t n);
uint8_t ProResCursorByte(const ProResCursor *c, uint64_t offset);
uint64_t ProResCursorSize(const ProResCursor *c);
// Copies n bytes from the cursor, zeros past the end.
void ProResCursorCopy(const ProResCursor *c, uint8_t *dst, uint64_t n);
// Diagnostic: "{data, size, next}" per node joined by " -> "; returns the nodes written.
int ProResDumpBufferChain(FILE *stream, const ProResBufferChain *chain);

// ---- Frame header ---------------------------------------------------------------------------

struct ProResFrameHeader {
  int32_t headerLength, width, height, chromaFormat, interlaceMode;
  int32_t colourPrimaries, transfer, matrixCoefficients;
  uint32_t sourcePixelFormat;
  int32_t alphaType;
  uint8_t lumaMatrixPresent, chromaMatrixPresent;
  uint8_t lumaMatrix[64], chromaMatrix[64];
};

// Returns the header length, or 0 when the header is refused.
int32_t ProResParseFrameHeader(const ProResCursor *at, ProResFrameHeader *h);

// ---- Bit reader -----------------------------------------------------------------------------

// The top 32 bits of `cache` are always the next 32 bits of the stream; zeros past the end.
struct ProResBitReader {
  uint64_t cache;
  int32_t valid;  // further valid bits below the window
  const uint8_t *ptr;
  const uint8_t *wordEnd;
  const uint8_t *end;
  int32_t zeroBits;  // zero bits supplied past the end, capped at 63
};

void ProResBitReaderInit(ProResBitReader *r, const uint8_t *data, int32_t count);
// Puts the next 32 bits of the data (zeros past its end) right below the valid bits.
void ProResBitReaderRefill(ProResBitReader *r);
// Inline: the entropy decoder calls these for every codeword.
inline void ProResBitReaderSkip(ProResBitReader *r, int32_t n)
{
  r->cache <<= n;
  r->valid -= n;
  if (r->valid < 0) ProResBitReaderRefill(r);
}
inline uint32_t ProResBitReaderRead(ProResBitReader *r, int32_t n)
{
  const uint32_t v = uint32_t(r->cache >> (64 - n));
  ProResBitReaderSkip(r, n);
  return v;
}
inline uint32_t ProResBitReaderWindow(const ProResBitReader *r) { return uint32_t(r->cache >> 32); }

// ---- Alpha ----------------------------------------------------------------------------------

typedef bool (*ProResAlphaDecodeFn)(ProResBitReader *reader, uint8_t *plane, int32_t rowStride, int32_t width,
                                    int32_t rows);
struct ProResAlphaInfo {
  int32_t alphaType;
  int32_t bytesPerSample;
  ProResAlphaDecodeFn decode;
};
void ProResSelectAlphaDecoder(ProResAlphaInfo *info, int32_t alphaType, uint32_t fourcc, int32_t noAlpha);

// ---- Pictures, jobs and slices --------------------------------------------------------------

struct ProResPictureContext {
  ProResCursor start;
  uint8_t *outputBase;
  int32_t rowPitch;
  int32_t bufferRows;
  int32_t frameWidth;
  int32_t pictureRows;
  int32_t hshift, vshift;  // vshift is the picture's own (one less for a single field)
  int32_t chromaFormat;
  int32_t blocksPerMacroblock;
  const uint8_t *scan;
  int32_t coeffsPerBlock;
  const ProResAlphaInfo *alpha;
  ProResIdctFn idct;
  int32_t precision;
  const ProResRowKernelSet *kernels;
  int32_t colourMatrix;
  const uint8_t *lumaMatrix;
  const uint8_t *chromaMatrix;
};

struct ProResSliceEntry;

struct ProResSliceJob {
  ProResSliceEntry *firstEntry;
  int32_t entryCount;
  int32_t rowWidth;
  uint8_t *outputRow;
  uint8_t result;
};

struct ProResSliceEntry {
  ProResCursor data;
  int32_t size;
  int32_t width;
  int32_t rows;
  ProResRowKernel kernel;
  uint8_t *output;
  int32_t outputStride;
  uint8_t *alphaBuffer;
  int32_t alphaStride;
  const ProResPictureContext *picture;
};

struct ProResDequantCache {
  alignas(16) int16_t weights[128];  // 64 luma, then 64 chroma products
  int32_t qscale;                    // 0 = none
};

// Per-worker scratch of the slice jobs.
struct ProResSliceState {
  uint8_t *intermediate;
  int32_t intermediateCapacity, intermediateRowSize;
  uint8_t *alphaRows;
  int32_t alphaCapacity, alphaRowSize;
  ProResDequantCache *dequant;
};

struct ProResPictureLayout {
  ProResPictureContext *picture;
  int32_t headerSize, rowWidth, macroblockRows, sliceWidth, slicesPerRow, totalSlices;
};

void ProResReadPictureHeader(ProResPictureContext *picture, ProResPictureLayout *layout);
uint32_t ProResPictureOffset(const ProResCursor *pictureStart);
void ProResBuildSliceJobs(const ProResPictureLayout *layout, ProResSliceJob *jobs, ProResSliceEntry *entries);

// Scan table for an interlace mode and horizontal shift.
const uint8_t *ProResScanTable(int32_t interlaceMode, int32_t hshift);

struct ProResSliceResult {
  uint8_t result;   // as the job counts it
  uint8_t refused;  // the slice header was refused: nothing was decoded
};
ProResSliceResult ProResDecodeSlice(ProResSliceState *state, const ProResSliceEntry *entry);
int32_t ProResParseSliceHeader(const ProResSliceEntry *entry, int32_t *qscale, int32_t *lumaSize,
                               int32_t *cbSize, int32_t *crSize, int32_t *alphaSize);
void ProResDecodeCoeffs(ProResBitReader *reader, int16_t *area, int32_t log2Blocks, int32_t coeffsPerBlock,
                        int32_t log2Stride, const uint8_t *scan);
void ProResSliceCacheClear(ProResDequantCache *cache);

// ---- Decoder --------------------------------------------------------------------------------

struct ProResPool;

struct ProResDecoder {
  std::vector<ProResSliceJob> jobs;
  std::vector<ProResSliceEntry> entries;
  ProResPool *pool;
  ProResThreadStartHook startHook;
  uint8_t avx;
  ProResDsp dsp;
  ProResPixelBuffer output;
  volatile long failed;  // a worker could not grow its buffers during this frame
};

// Raises std::bad_alloc when the pool cannot be made.
void ProResDecoderInit(ProResDecoder *d, int32_t threads, ProResThreadStartHook hook);
void ProResDecoderShutdown(ProResDecoder *d);
int32_t ProResDecoderDecode(ProResDecoder *d, const ProResBufferChain *chain, const ProResPixelBuffer *output,
                            int32_t mode, int32_t noAlpha, uint8_t *alphaStatus);
void ProResRunSliceJob(ProResDecoder *d, ProResSliceState *state, ProResSliceJob *job);
ProResSliceState *ProResSliceStateCreate(void);
void ProResSliceStateFree(ProResSliceState *state);

// Aligned blocks from the system heap; null when memory runs out. Tests replace the seam to
// make allocations fail.
void *ProResAlignedAlloc(size_t size, size_t alignment);
extern void *(*g_proResAlignedAllocSeam)(size_t size, size_t alignment);
void ProResAlignedFree(void *p);
