// Pixel readers, row converters, per-frame filters, the image scaler and the alpha fill of the
// media input pipeline. Everything here works on caller buffers; nothing keeps global state.
#pragma once

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------------------------
// Parallel-for hook: hook(worker, job) calls worker(job, index) once on each thread of a pool
// (indices from 0) and returns when every call has returned. Jobs begin with their name.

typedef void (*MediaWorkerFn)(void *job, int worker);
typedef void (*MediaParallelForFn)(MediaWorkerFn worker, void *job);

// ---------------------------------------------------------------------------------------------
// Pixel readers: one source pixel of a row. The context is the 768-byte RGB palette for the
// palette reader and unused by the others.

typedef uint32_t (*MediaFetch8Fn)(const void *context, const uint8_t *row, int x);
// Returns the address of four floats B, G, R, A: the pixel itself or the scratch filled in.
typedef const float *(*MediaFetchFloatFn)(const void *context, float *scratch, const uint8_t *row,
                                          int x);

uint32_t MediaFetch555(const void *context, const uint8_t *row, int x);
uint32_t MediaFetchBgr(const void *context, const uint8_t *row, int x);
uint32_t MediaFetchBgra(const void *context, const uint8_t *row, int x);
uint32_t MediaFetchBgraPremul(const void *context, const uint8_t *row, int x);
uint32_t MediaFetchRgba64High(const void *context, const uint8_t *row, int x);
uint32_t MediaFetchRgba64HighPremul(const void *context, const uint8_t *row, int x);
uint32_t MediaFetchPalette(const void *context, const uint8_t *row, int x);
const float *MediaFetchRgba64Float(const void *context, float *scratch, const uint8_t *row, int x);
const float *MediaFetchRgba64FloatPremul(const void *context, float *scratch, const uint8_t *row,
                                         int x);
const float *MediaFetchFloat(const void *context, float *scratch, const uint8_t *row, int x);
const float *MediaFetchFloatPremul(const void *context, float *scratch, const uint8_t *row, int x);

// The 32-bit reader for a frame depth (8, 16, 24, 32, 64), premultiplying or not; null for
// other depths. The float reader for 64 and 128; null for other depths.
MediaFetch8Fn MediaChooseFetch8(uint32_t bits, int premultiply);
MediaFetchFloatFn MediaChooseFetchFloat(uint32_t bits, int premultiply);

// ---------------------------------------------------------------------------------------------
// Row converters of the final copy: count pixels from source to destination. The context is
// the 768-byte RGB palette for the palette converter and unused by the others.

typedef void (*MediaRowConvertFn)(void *dst, const void *src, int count, const void *context);

void MediaRow555ToBgra(void *dst, const void *src, int count, const void *context);
void MediaRowBgrToBgra(void *dst, const void *src, int count, const void *context);
void MediaRowCopyBgra(void *dst, const void *src, int count, const void *context);
void MediaRowCopyBgraNoAlpha(void *dst, const void *src, int count, const void *context);
void MediaRowRgba64High(void *dst, const void *src, int count, const void *context);
void MediaRowRgba64HighNoAlpha(void *dst, const void *src, int count, const void *context);
void MediaRowRgba64ToFloat(void *dst, const void *src, int count, const void *context);
void MediaRowRgba64ToFloatNoAlpha(void *dst, const void *src, int count, const void *context);
void MediaRowCopyFloat(void *dst, const void *src, int count, const void *context);
void MediaRowCopyFloatNoAlpha(void *dst, const void *src, int count, const void *context);
void MediaRowPaletteToBgra(void *dst, const void *src, int count, const void *context);
void MediaRowNibblesToBytes(void *dst, const void *src, int count, const void *context);
void MediaRowCopy8(void *dst, const void *src, int count, const void *context);

// ---------------------------------------------------------------------------------------------
// Per-pixel filters. The gamma table belongs to its caller (one per input), so inputs filter
// independently on any thread.

enum MediaFilterKind {
  MEDIA_FILTER_NONE,
  MEDIA_FILTER_PREMULTIPLY,
  MEDIA_FILTER_GAMMA,
  MEDIA_FILTER_BLACK_CLAMP,
  MEDIA_FILTER_CONTRAST,
  MEDIA_FILTER_BRIGHTNESS,
};

struct MediaGammaTable {
  float exponent;  // the exponent the table was built for
  int built;
  uint8_t table[256];
};

// Rebuilds the table when it is unbuilt or its exponent differs from g by more than 0.01.
void MediaGammaTableUpdate(MediaGammaTable *table, float g);

struct MediaFilterParams {
  int kind;                       // MediaFilterKind
  int value;                      // black clamp level, contrast k (0..128) or brightness percent
  float gamma;                    // exponent for MEDIA_FILTER_GAMMA
  const MediaGammaTable *table;   // the 8-bit gamma table, already updated for gamma
  int hdr;                        // float clamps at 125.0 instead of 1.0
};

uint32_t MediaFilterPixel8(uint32_t pixel, const MediaFilterParams *params);
void MediaFilterPixelFloat(float *bgra, const MediaFilterParams *params);

// Whole-picture mappers: every pixel of width x height is read through fetch from the source
// (rows srcPitch bytes apart, may be negative), filtered and written as packed 32-bit or float
// pixels to dst (rows dstPitch bytes apart). dst and src may be the same packed buffer.
void MediaMapRows8(uint8_t *dst, ptrdiff_t dstPitch, const uint8_t *src, ptrdiff_t srcPitch,
                   int width, int height, MediaFetch8Fn fetch, const void *context,
                   const MediaFilterParams *params);
void MediaMapRowsFloat(uint8_t *dst, ptrdiff_t dstPitch, const uint8_t *src, ptrdiff_t srcPitch,
                       int width, int height, MediaFetchFloatFn fetch, const void *context,
                       const MediaFilterParams *params);

// 3x3 median per channel; the one-pixel border is copied. dst and src must differ.
void MediaMedian8(uint8_t *dst, ptrdiff_t dstPitch, const uint8_t *src, ptrdiff_t srcPitch,
                  int width, int height, MediaFetch8Fn fetch, const void *context);
void MediaMedianFloat(uint8_t *dst, ptrdiff_t dstPitch, const uint8_t *src, ptrdiff_t srcPitch,
                      int width, int height, MediaFetchFloatFn fetch, const void *context);

// Line-selecting deinterlace of 8-bit pixels; mode & 7 is 1 (even lines) or 2 (odd lines),
// mode & 8 blends. dst and src must differ.
void MediaDeinterlace8(uint8_t *dst, ptrdiff_t dstPitch, const uint8_t *src, ptrdiff_t srcPitch,
                       int width, int height, int mode, MediaFetch8Fn fetch, const void *context);

// Divides colour by alpha in place over packed pixels (rows pitch bytes apart).
void MediaUnpremultiply8(uint8_t *pixels, ptrdiff_t pitch, int width, int height);
void MediaUnpremultiplyFloat(uint8_t *pixels, ptrdiff_t pitch, int width, int height);

// ---------------------------------------------------------------------------------------------
// HDR Zarvo planes to linear float pixels (B, G, R, A; 125.0 = 10000 cd/m2).

struct MediaHdrPlanes {
  const uint8_t *y, *hdr, *cr, *cb, *alpha;  // alpha may be null
  ptrdiff_t yPitch, hdrPitch, chromaPitch, alphaPitch;
  float intensityScale;
  float ctScale, ctOffset;
  float cpScale, cpOffset;
};

void MediaHdrPixelToRgb(float i, float ct, float cp, float *bgr);
void MediaHdrPlanesToLinear(const MediaHdrPlanes *planes, uint8_t *dst, ptrdiff_t dstPitch,
                            int width, int height);

// ---------------------------------------------------------------------------------------------
// Image scaler: separable resampling in 16 bands of output columns.

enum { MEDIA_SCALE_CUBIC = 0, MEDIA_SCALE_TENT = 1, MEDIA_SCALE_BOX = 2 };

double MediaScaleKernelCubic(double x);
double MediaScaleKernelTent(double x);
double MediaScaleKernelBox(double x);

struct MediaScalerTap {
  double weight;
  int32_t index;
  int32_t pad;
};
static_assert(sizeof(MediaScalerTap) == 16, "a tap is 16 bytes");

struct MediaScalerAxis {
  int32_t *tapCounts;    // per target position; the start of the block
  MediaScalerTap *taps;  // first tap of position 0; position i starts at i * stride
  int32_t stride;        // taps reserved per position
};

struct MediaScaler {
  int32_t targetWidth, targetHeight;
  int32_t sourceWidth, sourceHeight;
  MediaScalerAxis horizontal, vertical;
  double *bands[16];     // source height x 4 doubles each
};

// One weight list; tapCounts is null when memory runs out.
MediaScalerAxis MediaScalerBuildAxis(int32_t target, int32_t source, double (*kernel)(double),
                                     double support);
MediaScaler *MediaScalerCreate(int kernel, int32_t targetWidth, int32_t targetHeight,
                               int32_t sourceWidth, int32_t sourceHeight);
void MediaScalerRun8(MediaScaler *scaler, uint8_t *dst, ptrdiff_t dstRowBytes,
                     const uint8_t *src, ptrdiff_t srcRowBytes, MediaFetch8Fn fetch,
                     const void *context, MediaParallelForFn hook);
void MediaScalerRunFloat(MediaScaler *scaler, uint8_t *dst, ptrdiff_t dstRowBytes,
                         const uint8_t *src, ptrdiff_t srcRowBytes, MediaFetchFloatFn fetch,
                         const void *context, MediaParallelForFn hook);
void MediaScalerFree(MediaScaler *scaler);

// ---------------------------------------------------------------------------------------------
// Alpha fill: transparent pixels take the colours of their nearest visible neighbours.
// Pixels are packed, width pixels a row.

void MediaAlphaFill8(uint32_t *pixels, int width, int height, MediaParallelForFn hook);
void MediaAlphaFillFloat(float *pixels, int width, int height, MediaParallelForFn hook);
