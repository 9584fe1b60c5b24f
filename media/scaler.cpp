// Separable image scaler: weight lists per axis, then per band of output columns a horizontal
// pass into the band's column buffer and a vertical pass into the destination.
#include <cmath>
#include <cstring>

#include <emmintrin.h>

#include "foundation/foundation.h"
#include "media/pixel_internal.h"
#include "media/pixels.h"

namespace {

// Scales an image by first turning the chosen kernel into a list of weighted source pixels for
// every target column and row. A run cuts the target into up to 16 bands of columns, and each band
// filters one column at a time: across all source rows into its own buffer, then down that buffer
// into the destination. Bands share only the read-only weights and the job, so they can run on
// several threads at once. Byte and float pixels take the same path and differ in the reader and
// the store step.
constexpr int kBands = 16;

// The support is the distance from the centre, in source pixels at scale 1, beyond which the
// kernel gives 0.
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
  // With count 4, j = -1 gives 1 and j = 4 gives 3 - 1 = 2, so the edge pixel itself is not
  // repeated. The remainder keeps the index in range when a wide kernel reaches further out than
  // the image is large; with count 1 it gives 0 throughout.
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
  // At x = 0 this gives 8/9 and at 1 it gives 1/18, so even a copy at equal size is softened a
  // little: 1/18 + 8/9 + 1/18 = 1. Between 1 and 2 the values turn negative, which is why the
  // store steps must clamp.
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

// Open at one end only: a centre at 2.5 lies 0.5 from pixel 2 and -0.5 from pixel 3, and just
// pixel 2 counts.
double MediaScaleKernelBox(double x) { return (x > -0.5 && x <= 0.5) ? 1.0 : 0.0; }

// Counts and taps share one block that starts at tapCounts, so freeing that pointer frees both. A
// null tapCounts in the result means failure.
MediaScalerAxis MediaScalerBuildAxis(int32_t target, int32_t source, double (*kernel)(double),
                                     double support)
{
  MediaScalerAxis axis{nullptr, nullptr, 0};
  if (target < 1 || source < 1) return axis;
  // Maps the first pixel to the first and the last to the last: 9 pixels to 5 gives 4 / 8 = 0.5,
  // and target 4 lands on source 8. A side of one pixel would give a zero scale or a division by
  // zero, so the plain ratio is used there.
  const double scale = (target == 1 || source == 1) ? double(target) / double(source)
                                                    : double(target - 1) / double(source - 1);
  const bool reduce = scale < 1.0;
  // Reducing widens the kernel so that every source pixel in reach contributes: the cubic at scale
  // 0.5 reaches 4 pixels to either side.
  const double w = reduce ? support / scale : support;
  // A span of 2w holds at most floor(2w) + 1 whole positions, so either rounding reserves enough
  // taps for a target pixel.
  const double reserve = reduce ? std::ceil(2.0 * w + 1.0) : double(int64_t(2.0 * w + 1.0));
  // Written as a negated comparison so that a NaN is refused too.
  if (!(reserve >= 1.0) || reserve > double(1 << 24)) return axis;
  const int32_t stride = int32_t(reserve);
  // Counts 16 bytes per tap; a change to the size of MediaScalerTap has to be carried over here.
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
    // The stride test keeps a rounding error in c or w from writing into the next target pixel's
    // taps.
    for (int64_t j = first; j <= last && n < stride; ++j, ++n) {
      double weight = reduce ? kernel((c - double(j)) * scale) * scale : kernel(c - double(j));
      taps[n].weight = weight;
      taps[n].index = MirrorIndex(j, source);
      taps[n].pad = 0;
      sum += weight;
    }
    // Makes the weights add up to 1, so that flat areas keep their value wherever the kernel falls
    // between pixels. A sum of 0 is left alone to avoid the division.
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
  // Header and band sizes are multiples of 32 bytes, so the band buffers stay aligned for the
  // aligned loads and stores in RunBand, provided the block itself is. Each buffer holds four
  // doubles per source row.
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
  // One axis may exist without the other, so the whole scaler goes through the normal free.
  if (!s->horizontal.tapCounts || !s->vertical.tapCounts) {
    MediaScalerFree(s);
    return nullptr;
  }
  return s;
}

void MediaScalerFree(MediaScaler *scaler)
{
  if (!scaler) return;
  // Releases the taps as well, which lie in the same block.
  PlatFree(scaler->horizontal.tapCounts);
  PlatFree(scaler->vertical.tapCounts);
  PlatFree(scaler);
}

// ---------------------------------------------------------------------------------------------
// Running.

namespace {

// Just one of fetch8 and fetchFloat is set, and that choice also decides the output format. While
// the bands run, nextBand is the only field that changes.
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
  // The negated test sends NaN to 0 along with negative sums.
  if (!(s > 0.0)) return 0;
  if (s >= 254.5) return 255;
  // The addend is just under one half, so an exact half goes down: 127.5 becomes 127 and 127.6
  // becomes 128.
  return uint32_t(s + 0.4999989867210388);
}

// Four channels in double precision, two to a register. Every sum is the plain sequence
// sum += weight x value per channel; the registers only do four channels at once.
struct Quad {
  // lo holds channels 0 and 1, hi channels 2 and 3.
  __m128d lo, hi;
};

inline Quad QuadFromBytes(uint32_t px)
{
  const __m128i zero = _mm_setzero_si128();
  const __m128i words = _mm_unpacklo_epi8(_mm_cvtsi32_si128(int(px)), zero);
  const __m128i ints = _mm_unpacklo_epi16(words, zero);
  // The shuffle 0x0E moves integers 2 and 3 to the bottom, where the conversion to double takes
  // its two inputs.
  return Quad{_mm_cvtepi32_pd(ints), _mm_cvtepi32_pd(_mm_shuffle_epi32(ints, 0x0E))};
}

inline Quad QuadFromFloats(const float *p)
{
  const __m128 v = _mm_loadu_ps(p);
  return Quad{_mm_cvtps_pd(v), _mm_cvtps_pd(_mm_movehl_ps(v, v))};
}

inline void AddWeighted(Quad &sum, double weight, const Quad &v)
{
  const __m128d w = _mm_set1_pd(weight);
  sum.lo = _mm_add_pd(sum.lo, _mm_mul_pd(w, v.lo));
  sum.hi = _mm_add_pd(sum.hi, _mm_mul_pd(w, v.hi));
}

// Source pixel x of a row as four doubles, through a reader object of pixel_internal.h.
template <class Reader> struct QuadReader8 {
  Reader read;
  inline Quad Get(const uint8_t *row, int32_t x) const { return QuadFromBytes(read(row, x)); }
};

template <class Reader> struct QuadReaderFloat {
  Reader read;
  inline Quad Get(const uint8_t *row, int32_t x) const
  {
    // The reader may return a pointer into scratch, so the values are converted before this
    // function returns.
    float scratch[4];
    return QuadFromFloats(read(scratch, row, x));
  }
};

// The premultiplying BGRA reader done on the four channels at once: (c x a + 127) / 255 as
// (x + 1 + (x >> 8)) >> 8, which equals x / 255 for every x up to 255 x 255 + 127.
struct QuadBgraPremul {
  inline Quad Get(const uint8_t *row, int32_t x) const
  {
    const __m128i zero = _mm_setzero_si128();
    const __m128i words = _mm_unpacklo_epi8(_mm_cvtsi32_si128(int(MediaLoad32(row + x * 4))), zero);
    // Copies lane 3, the alpha, over the four low lanes. The largest sum below is 65025 + 127 + 1
    // + 254 = 65407, which still fits an unsigned 16-bit lane.
    const __m128i alpha = _mm_shufflelo_epi16(words, 0xFF);
    const __m128i t = _mm_add_epi16(_mm_mullo_epi16(words, alpha), _mm_set1_epi16(127));
    // For c = 200 and a = 128, t is 25727 and (25727 + 1 + 100) >> 8 is 100.
    const __m128i q =
        _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(t, _mm_set1_epi16(1)), _mm_srli_epi16(t, 8)), 8);
    // The arguments run from the highest lane down, so the mask covers lanes 0 to 2. Alpha comes
    // from the unscaled words, as it must not be multiplied by itself.
    const __m128i colourLanes = _mm_set_epi16(0, 0, 0, 0, 0, -1, -1, -1);
    const __m128i premul =
        _mm_or_si128(_mm_and_si128(colourLanes, q), _mm_andnot_si128(colourLanes, words));
    const __m128i ints = _mm_unpacklo_epi16(premul, zero);
    return Quad{_mm_cvtepi32_pd(ints), _mm_cvtepi32_pd(_mm_shuffle_epi32(ints, 0x0E))};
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
    // Negative and NaN colours become 0 as well. Colours have no upper limit, while alpha is held
    // to 0..1.
    for (int c = 0; c < 3; ++c) v[c] = s[c] >= double(kMediaTinyFloat) ? float(s[c]) : 0.0f;
    v[3] = !(s[3] > 0.0) ? 0.0f : s[3] > 1.0 ? 1.0f : float(s[3]);
    std::memcpy(d, v, 16);
  }
};

template <class Store, class Fetch> void RunBand(const ScaleJob &job, const Fetch &fetch, int band)
{
  const MediaScaler *s = job.scaler;
  // Rounded up so that 16 bands cover the width, with at least 16 columns in each. Width 1000
  // gives 63 columns and a last band of 945..999; width 100 gives 16 columns, and bands 7 and up
  // start past the end and do nothing.
  const int32_t perBand = s->targetWidth / kBands + (s->targetWidth % kBands ? 1 : 0);
  const int32_t n = perBand > 16 ? perBand : 16;
  const int64_t begin = int64_t(band) * n;
  const int64_t end = begin + n < s->targetWidth ? begin + n : s->targetWidth;
  double *column = s->bands[band];
  const int32_t rows = s->sourceHeight;

  for (int64_t x = begin; x < end; ++x) {
    const MediaScalerTap *htaps = s->horizontal.taps + size_t(x) * size_t(s->horizontal.stride);
    const int32_t hn = s->horizontal.tapCounts[x];
    // Filters all source rows for this one column, since the vertical taps may ask for any of
    // them. The buffer is overwritten for the next column.
    for (int32_t r = 0; r < rows; ++r) {
      const uint8_t *row = job.src + r * job.srcRowBytes;
      Quad sum{_mm_setzero_pd(), _mm_setzero_pd()};
      for (int32_t k = 0; k < hn; ++k)
        AddWeighted(sum, htaps[k].weight, fetch.Get(row, htaps[k].index));
      _mm_store_pd(column + size_t(r) * 4, sum.lo);
      _mm_store_pd(column + size_t(r) * 4 + 2, sum.hi);
    }

    uint8_t *out = job.dst + x * Store::kBytes;
    for (int32_t y = 0; y < s->targetHeight; ++y) {
      const MediaScalerTap *vtaps = s->vertical.taps + size_t(y) * size_t(s->vertical.stride);
      const int32_t vn = s->vertical.tapCounts[y];
      Quad sum{_mm_setzero_pd(), _mm_setzero_pd()};
      for (int32_t k = 0; k < vn; ++k) {
        const double *b = column + size_t(vtaps[k].index) * 4;
        AddWeighted(sum, vtaps[k].weight, Quad{_mm_load_pd(b), _mm_load_pd(b + 2)});
      }
      alignas(16) double sums[4];
      _mm_store_pd(sums, sum.lo);
      _mm_store_pd(sums + 2, sum.hi);
      Store::Put(out + y * job.dstRowBytes, sums);
    }
  }
}

void RunBandOfJob(const ScaleJob &job, int band)
{
  // This format has its own four-channel reader; the others are turned into a reader object, so
  // RunBand is compiled once per reader type and not called through a pointer per pixel.
  if (job.fetch8 == MediaFetchBgraPremul) {
    RunBand<Store8>(job, QuadBgraPremul{}, band);
  } else if (job.fetch8) {
    MediaWithReader8(job.fetch8, job.context, [&](auto read) {
      RunBand<Store8>(job, QuadReader8<decltype(read)>{read}, band);
    });
  } else {
    MediaWithReaderFloat(job.fetchFloat, job.context, [&](auto read) {
      RunBand<StoreFloat>(job, QuadReaderFloat<decltype(read)>{read}, band);
    });
  }
}

void ScaleWorker(void *arg, int)
{
  ScaleJob *job = static_cast<ScaleJob *>(arg);
  for (;;) {
    // The result is used as the count before the addition, so the first caller gets band 0 and no
    // band is handed out twice.
    int32_t band = PlatAtomicAdd32(&job->nextBand, 1);
    if (band >= kBands) break;
    RunBandOfJob(*job, band);
  }
}

// Fills the job and runs its 16 bands through the hook, or in order on this thread.
void RunScaleJob(MediaScaler *scaler, uint8_t *dst, ptrdiff_t dstRowBytes, const uint8_t *src,
                 ptrdiff_t srcRowBytes, MediaFetch8Fn fetch8, MediaFetchFloatFn fetchFloat,
                 const void *context, MediaParallelForFn hook)
{
  ScaleJob job{"Scaling",   scaler, dst,        dstRowBytes, src,
               srcRowBytes, fetch8, fetchFloat, context,     0};
  if (hook) {
    // The job lives on this stack frame, so the hook must not return before its workers have
    // finished.
    hook(ScaleWorker, &job);
    return;
  }
  for (int b = 0; b < kBands; ++b) RunBandOfJob(job, b);
}

}  // namespace

// Writes 4 bytes per pixel. The band buffers belong to the scaler, so one scaler must not serve
// two runs at the same time.
void MediaScalerRun8(MediaScaler *scaler, uint8_t *dst, ptrdiff_t dstRowBytes, const uint8_t *src,
                     ptrdiff_t srcRowBytes, MediaFetch8Fn fetch, const void *context,
                     MediaParallelForFn hook)
{
  RunScaleJob(scaler, dst, dstRowBytes, src, srcRowBytes, fetch, nullptr, context, hook);
}

// Writes four floats, 16 bytes, per pixel; otherwise the byte run's rules hold.
void MediaScalerRunFloat(MediaScaler *scaler, uint8_t *dst, ptrdiff_t dstRowBytes,
                         const uint8_t *src, ptrdiff_t srcRowBytes, MediaFetchFloatFn fetch,
                         const void *context, MediaParallelForFn hook)
{
  RunScaleJob(scaler, dst, dstRowBytes, src, srcRowBytes, nullptr, fetch, context, hook);
}
