// Encoder worker pool, colour intake and size estimate: the stages a picture passes on all
// threads on its way into a compression context's look-ahead queue.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zarvo/zarvo.h"

// =============================================================================================
// Encoder worker pool: one process-wide pool of up to 64 threads.

enum : uint32_t { ZCOMP_MAX_THREADS = 64 };

// A job gets its argument and a thread index that is distinct among the jobs of one call.
typedef void (*ZarvoCompJobFn)(void *argument, uint32_t threadIndex);

// `ZarvoCompJobWait`: the pending job of one caller (handle null when none).
struct ZarvoCompJobWait {
  void *handle;
};

// The first call fixes the processor count and returns it; later calls return the thread count
// they found. n outside 1..64 leaves the thread count alone.
int32_t ZarvoCompPoolSetThreads(int32_t n);
int32_t ZarvoCompSetThreadCount(int32_t n);
int32_t ZarvoCompGetThreadCount();
void ZarvoCompStartWorkers();
void ZarvoCompPoolStartJob(ZarvoCompJobFn fn, void *argument, ZarvoCompJobWait *wait);
void ZarvoCompRunJob(ZarvoCompJobFn fn, void *argument, ZarvoCompJobWait *wait);
void ZarvoCompPoolWaitJob(ZarvoCompJobWait *wait);
void ZarvoCompWaitJob(ZarvoCompJobWait *wait);
// Runs fn on thread count - 1 workers and on the caller and returns the number of jobs run.
// Their thread indices are distinct and below 64 (0 .. result - 1 unless the thread count
// changed during the call).
uint32_t ZarvoCompPoolRunAll(ZarvoCompJobFn fn, void *argument);
uint32_t ZarvoCompRunOnAllThreads(ZarvoCompJobFn fn, void *argument);
// Workers started so far (they are never stopped).
uint32_t ZarvoCompPoolWorkersStarted();

// =============================================================================================
// Colour intake: a picture into the planes of one queue slot (Y, Cr, Cb, alpha, HDR).

// The five planes of a slot, indexed by ZPLANE_Y .. ZPLANE_HDR; alpha and HDR may be null.
typedef uint8_t *ZarvoCompPlanes[ZPLANE_COUNT];

struct ZarvoCompPlaneSize {
  uint32_t lumaWidth, lumaHeight;
  uint32_t chromaWidth, chromaHeight;
};

// Studio-range BT.601 from 32-bit B,G,R,A pixels, rows top-down.
void ZarvoCompConvertFrame(const ZarvoCompPlanes planes, const void *pixels, ptrdiff_t pitch,
                           uint32_t width, uint32_t height, const ZarvoCompPlaneSize *size);
// Full-range BT.601 from 32-bit pixels.
void ZarvoCompConvertFrameExt(const ZarvoCompPlanes planes, const void *pixels, ptrdiff_t pitch,
                              uint32_t width, uint32_t height, const ZarvoCompPlaneSize *size,
                              int bottomUp);
// Full-range BT.601 from float B,G,R,A pixels (swap: R,G,B,A).
void ZarvoCompConvertFrameFloat(const ZarvoCompPlanes planes, const void *pixels, ptrdiff_t pitch,
                                uint32_t width, uint32_t height, const ZarvoCompPlaneSize *size,
                                int bottomUp, int swap);
// PQ-coded ICtCp-like planes from linear float pixels (1.0 = 80 nits); hdr = 1/P, t0, t2, t1, t3.
void ZarvoCompConvertFrameHdr(const ZarvoCompPlanes planes, const void *pixels, ptrdiff_t pitch,
                              uint32_t width, uint32_t height, const ZarvoCompPlaneSize *size,
                              int bottomUp, int swap, const float hdr[5]);

enum : uint32_t { ZCOMP_PQ_TABLE_SIZE = 1090 };
// The PQ curve sampled over the float exponents 2^-34 .. 1, 32 steps per power of two.
const float *ZarvoCompPqTable();
// Linear light in 2^-34 .. 1 to PQ code value through the table.
float ZarvoCompPqLookup(float x);
// SMPTE ST 2084 linear (1.0 = 10000 nits) to code value, in double precision.
double ZarvoCompPq(double linear);

// `ZarvoColorMatrix`: 1/4096 units; Cr's, Cb's contributions to R, G, B, the offsets, Y's.
struct ZarvoColorMatrix {
  int16_t v[12];
};
static_assert(sizeof(ZarvoColorMatrix) == ZARVO_COLOR_MATRIX_BYTES, "24 bytes in the file");

// `ZarvoHdrMatrix`: half the PQ peak, two chroma gains, two cross terms (x 32767), peak nits.
struct ZarvoHdrMatrix {
  int16_t v[6];
};
static_assert(sizeof(ZarvoHdrMatrix) == ZARVO_HDR_MATRIX_BYTES, "12 bytes in the file");

// HDR intake constants for a peak brightness (clamped to 80..10000): 1 / PQ(nits), t0, t2, t1,
// t3, and the matrix the file stores.
void ZarvoCompHdrConstants(int32_t maxNits, float constants[5], ZarvoHdrMatrix *matrix);

// The nits table: row nits / 10 + 1 gives t0, t1, t2, t3 for a peak brightness.
enum : uint32_t { ZCOMP_NITS_ROWS = 1002 };
extern const float g_zarvoCompNitsTable[ZCOMP_NITS_ROWS][4];

// =============================================================================================
// Size estimate from plane entropy.

// The planes of one estimate, counted in one pool call: every plane's chunks claimed in turn,
// a histogram per thread index and plane.
struct ZarvoCompHistogramWork {
  uint32_t histograms[ZCOMP_MAX_THREADS][ZPLANE_COUNT][257];  // 256 bins and the total
  struct Part {
    const uint8_t *plane;
    const uint8_t *previous;  // null: every byte counts
    uint32_t bytes;
    uint32_t firstChunk;  // of the call's chunk numbers
  } parts[ZPLANE_COUNT];
  uint32_t partCount;
  uint32_t chunks;
  uint32_t threshold;
  volatile int32_t position;  // next chunk
  uint64_t ran;               // bit per thread index whose job ran in this call
};

struct ZarvoCompEstimateRequest {
  const uint8_t *planes[ZPLANE_COUNT];
  const uint8_t *previous[ZPLANE_COUNT];  // unused for a key frame
  uint32_t keyFrame;
  uint32_t alpha, hdr, chroma;  // which planes take part
  uint32_t lumaArea, chromaArea;
  ZarvoCompHistogramWork *work;
};

uint32_t ZarvoCompAnalyseFrame(const ZarvoCompEstimateRequest *request);
uint32_t ZarvoCompPlaneEntropy(ZarvoCompHistogramWork *work, const uint8_t *plane, uint32_t bytes);
uint32_t ZarvoCompDiffEntropy(ZarvoCompHistogramWork *work, const uint8_t *plane,
                              const uint8_t *previous, uint32_t bytes, uint32_t threshold);
