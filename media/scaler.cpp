// Separable image scaler: weight lists per axis, then per band of output columns a horizontal
// pass into the band's column buffer and a vertical pass into the destination.
#include <cmath>
#include <cstring>

#include "foundation/foundation.h"
#include "media/pixel_internal.h"
#include "media/pixels.h"

namespace {

constexpr int kBands = 16;

struct KernelEntry {
  double (*fn)(double);
  double support;
};

const KernelEntry kKernels[3] = {
    {MediaScaleKernelCubic, 2.0},
    {MediaScaleKernelTent, 1.0},
    {MediaScaleKernelBox, 0.5},
};

// Source index j folded back into 0..count-1, mirrored about the edge pixel.
inline int32_t MirrorIndex(int64_t j, int32_t count)
{
  if (j < 0) return int32_t((-j) % count);
  if (j >= count) return int32_t(count - 1 - (j - count + 1) % count);
  return int32_t(j);
}

// The tap counts come first; the taps start at the next 16-byte boundary.
inline size_t CountBytes(int32_t target) { return (size_t(target) * 4 + 15) & ~size_t(15); }

}  // namespace

// Two-parameter cubic with B = C = 1/3.
double MediaScaleKernelCubic(double x)
{
  double a = std::fabs(x);
  if (a < 1.0) return 1.1666666666666667 * a * a * a + -2.0 * a * a + 0.8888888888888888;
  if (a < 2.0)
    return -0.3888888888888889 * a * a * a + 2.0 * a * a + -3.3333333333333335 * a +
           1.7777777777777777;
  return 0.0;
}

double MediaScaleKernelTent(double x)
{
  double a = std::fabs(x);
  return a < 1.0 ? 1.0 - a : 0.0;
}

double MediaScaleKernelBox(double x) { return (x > -0.5 && x <= 0.5) ? 1.0 : 0.0; }

MediaScalerAxis MediaScalerBuildAxis(int32_t target, int32_t source, double (*kernel)(double),
                                     double support)
{
  MediaScalerAxis axis{nullptr, nullptr, 0};
  if (target < 1 || source < 1) return axis;
  const double scale = (target == 1 || source == 1) ? double(target) / double(source)
                                                    : double(target - 1) / double(source - 1);
  const bool reduce = scale < 1.0;
  const double w = reduce ? support / scale : support;
  const double reserve = reduce ? std::ceil(2.0 * w + 1.0) : double(int64_t(2.0 * w + 1.0));
  if (!(reserve >= 1.0) || reserve > double(1 << 24)) return axis;
  const int32_t stride = int32_t(reserve);
  const uint64_t bytes = CountBytes(target) + uint64_t(target) * uint64_t(stride) * 16;
  uint8_t *block = static_cast<uint8_t *>(PlatAlloc(bytes));
  if (!block) return axis;
  axis.tapCounts = reinterpret_cast<int32_t *>(block);
  axis.taps = reinterpret_cast<MediaScalerTap *>(block + CountBytes(target));
  axis.stride = stride;

  for (int32_t i = 0; i < target; ++i) {
    const double c = i / scale;
    const int64_t first = int64_t(std::ceil(c - w));
    const int64_t last = int64_t(std::floor(c + w));
    MediaScalerTap *taps = axis.taps + size_t(i) * size_t(stride);
    int32_t n = 0;
    double sum = 0.0;
    for (int64_t j = first; j <= last && n < stride; ++j, ++n) {
      double weight = reduce ? kernel((c - double(j)) * scale) * scale : kernel(c - double(j));
      taps[n].weight = weight;
      taps[n].index = MirrorIndex(j, source);
      taps[n].pad = 0;
      sum += weight;
    }
    if (sum != 0.0)
      for (int32_t k = 0; k < n; ++k) taps[k].weight /= sum;
    axis.tapCounts[i] = n;
  }
  return axis;
}

MediaScaler *MediaScalerCreate(int kernel, int32_t targetWidth, int32_t targetHeight,
                               int32_t sourceWidth, int32_t sourceHeight)
{
  if (kernel < 0 || kernel > 2 || targetWidth < 1 || targetHeight < 1 || sourceWidth < 1 ||
      sourceHeight < 1)
    return nullptr;
  const size_t head = (sizeof(MediaScaler) + 31) & ~size_t(31);
  const uint64_t bandBytes = uint64_t(sourceHeight) * 4 * sizeof(double);
  uint8_t *block = static_cast<uint8_t *>(PlatAlloc(head + bandBytes * kBands));
  if (!block) return nullptr;
  MediaScaler *s = reinterpret_cast<MediaScaler *>(block);
  std::memset(s, 0, sizeof(*s));
  s->targetWidth = targetWidth;
  s->targetHeight = targetHeight;
  s->sourceWidth = sourceWidth;
  s->sourceHeight = sourceHeight;
  for (int b = 0; b < kBands; ++b)
    s->bands[b] = reinterpret_cast<double *>(block + head + bandBytes * b);
  const KernelEntry &k = kKernels[kernel];
  s->horizontal = MediaScalerBuildAxis(targetWidth, sourceWidth, k.fn, k.support);
  s->vertical = MediaScalerBuildAxis(targetHeight, sourceHeight, k.fn, k.support);
  if (!s->horizontal.tapCounts || !s->vertical.tapCounts) {
    MediaScalerFree(s);
    return nullptr;
  }
  return s;
}

void MediaScalerFree(MediaScaler *scaler)
{
  if (!scaler) return;
  PlatFree(scaler->horizontal.tapCounts);
  PlatFree(scaler->vertical.tapCounts);
  PlatFree(scaler);
}

// ---------------------------------------------------------------------------------------------
// Running.

namespace {

struct ScaleJob {
  const char *name;  // "Scaling"
  MediaScaler *scaler;
  uint8_t *dst;
  ptrdiff_t dstRowBytes;
  const uint8_t *src;
  ptrdiff_t srcRowBytes;
  MediaFetch8Fn fetch8;
  MediaFetchFloatFn fetchFloat;
  const void *context;
  volatile int32_t nextBand;
};

inline uint32_t Store8Channel(double s)
{
  if (!(s > 0.0)) return 0;
  if (s >= 254.5) return 255;
  return uint32_t(s + 0.4999989867210388);
}

// Pixel sources of the horizontal pass: the four channels of source pixel x of a row as doubles.
struct Fetch8Generic {
  MediaFetch8Fn fetch;
  const void *context;
  inline void Get(const uint8_t *row, int32_t x, double *ch) const
  {
    uint32_t px = fetch(context, row, x);
    ch[0] = double(px & 0xFF);
    ch[1] = double((px >> 8) & 0xFF);
    ch[2] = double((px >> 16) & 0xFF);
    ch[3] = double(px >> 24);
  }
};

struct Fetch8Bgra {
  inline void Get(const uint8_t *row, int32_t x, double *ch) const
  {
    const uint8_t *p = row + size_t(x) * 4;
    ch[0] = double(p[0]);
    ch[1] = double(p[1]);
    ch[2] = double(p[2]);
    ch[3] = double(p[3]);
  }
};

struct FetchFloatGeneric {
  MediaFetchFloatFn fetch;
  const void *context;
  inline void Get(const uint8_t *row, int32_t x, double *ch) const
  {
    float scratch[4];
    const float *p = fetch(context, scratch, row, x);
    for (int c = 0; c < 4; ++c) ch[c] = double(p[c]);
  }
};

struct FetchFloatDirect {
  inline void Get(const uint8_t *row, int32_t x, double *ch) const
  {
    float p[4];
    std::memcpy(p, row + size_t(x) * 16, 16);
    for (int c = 0; c < 4; ++c) ch[c] = double(p[c]);
  }
};

struct Store8 {
  enum { kBytes = 4 };
  static inline void Put(uint8_t *d, const double *s)
  {
    uint32_t v = Store8Channel(s[0]) | Store8Channel(s[1]) << 8 | Store8Channel(s[2]) << 16 |
                 Store8Channel(s[3]) << 24;
    std::memcpy(d, &v, 4);
  }
};

struct StoreFloat {
  enum { kBytes = 16 };
  static inline void Put(uint8_t *d, const double *s)
  {
    float v[4];
    for (int c = 0; c < 3; ++c) v[c] = s[c] >= double(kMediaTinyFloat) ? float(s[c]) : 0.0f;
    v[3] = !(s[3] > 0.0) ? 0.0f : s[3] > 1.0 ? 1.0f : float(s[3]);
    std::memcpy(d, v, 16);
  }
};

template <class Fetch, class Store>
void RunBand(const ScaleJob &job, const Fetch &fetch, int band)
{
  const MediaScaler *s = job.scaler;
  const int32_t perBand = s->targetWidth / kBands + (s->targetWidth % kBands ? 1 : 0);
  const int32_t n = perBand > 16 ? perBand : 16;
  const int64_t begin = int64_t(band) * n;
  const int64_t end = begin + n < s->targetWidth ? begin + n : s->targetWidth;
  double *column = s->bands[band];
  const int32_t rows = s->sourceHeight;

  for (int64_t x = begin; x < end; ++x) {
    const MediaScalerTap *htaps = s->horizontal.taps + size_t(x) * size_t(s->horizontal.stride);
    const int32_t hn = s->horizontal.tapCounts[x];
    for (int32_t r = 0; r < rows; ++r) {
      const uint8_t *row = job.src + r * job.srcRowBytes;
      double sum[4] = {0.0, 0.0, 0.0, 0.0};
      for (int32_t k = 0; k < hn; ++k) {
        double ch[4];
        fetch.Get(row, htaps[k].index, ch);
        const double w = htaps[k].weight;
        sum[0] += w * ch[0];
        sum[1] += w * ch[1];
        sum[2] += w * ch[2];
        sum[3] += w * ch[3];
      }
      std::memcpy(column + size_t(r) * 4, sum, sizeof(sum));
    }

    uint8_t *out = job.dst + x * Store::kBytes;
    for (int32_t y = 0; y < s->targetHeight; ++y) {
      const MediaScalerTap *vtaps = s->vertical.taps + size_t(y) * size_t(s->vertical.stride);
      const int32_t vn = s->vertical.tapCounts[y];
      double sum[4] = {0.0, 0.0, 0.0, 0.0};
      for (int32_t k = 0; k < vn; ++k) {
        const double w = vtaps[k].weight;
        const double *b = column + size_t(vtaps[k].index) * 4;
        sum[0] += w * b[0];
        sum[1] += w * b[1];
        sum[2] += w * b[2];
        sum[3] += w * b[3];
      }
      Store::Put(out + y * job.dstRowBytes, sum);
    }
  }
}

void RunBandOfJob(const ScaleJob &job, int band)
{
  if (job.fetch8) {
    if (job.fetch8 == MediaFetchBgra)
      RunBand<Fetch8Bgra, Store8>(job, Fetch8Bgra{}, band);
    else
      RunBand<Fetch8Generic, Store8>(job, Fetch8Generic{job.fetch8, job.context}, band);
  } else {
    if (job.fetchFloat == MediaFetchFloat)
      RunBand<FetchFloatDirect, StoreFloat>(job, FetchFloatDirect{}, band);
    else
      RunBand<FetchFloatGeneric, StoreFloat>(job, FetchFloatGeneric{job.fetchFloat, job.context},
                                             band);
  }
}

void ScaleWorker(void *arg, int)
{
  ScaleJob *job = static_cast<ScaleJob *>(arg);
  for (;;) {
    int32_t band = PlatAtomicAdd32(&job->nextBand, 1);
    if (band >= kBands) break;
    RunBandOfJob(*job, band);
  }
}

void RunScaleJob(ScaleJob *job, MediaParallelForFn hook)
{
  if (hook) {
    hook(ScaleWorker, job);
    return;
  }
  for (int b = 0; b < kBands; ++b) RunBandOfJob(*job, b);
}

}  // namespace

void MediaScalerRun8(MediaScaler *scaler, uint8_t *dst, ptrdiff_t dstRowBytes,
                     const uint8_t *src, ptrdiff_t srcRowBytes, MediaFetch8Fn fetch,
                     const void *context, MediaParallelForFn hook)
{
  ScaleJob job{"Scaling", scaler, dst, dstRowBytes, src, srcRowBytes, fetch, nullptr, context, 0};
  RunScaleJob(&job, hook);
}

void MediaScalerRunFloat(MediaScaler *scaler, uint8_t *dst, ptrdiff_t dstRowBytes,
                         const uint8_t *src, ptrdiff_t srcRowBytes, MediaFetchFloatFn fetch,
                         const void *context, MediaParallelForFn hook)
{
  ScaleJob job{"Scaling", scaler, dst, dstRowBytes, src, srcRowBytes, nullptr, fetch, context, 0};
  RunScaleJob(&job, hook);
}
