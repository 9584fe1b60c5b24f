// Frame size estimate: byte histograms of the converted planes, counted in 4096-byte chunks on all
// pool threads; a key frame is measured whole, any other frame only where it changed.
#include "zarvocomp/intake.h"
#include "zarvocomp/bits.h"

#include <cstring>

namespace {

enum : uint32_t { CHUNK_BYTES = 4096, DIFF_THRESHOLD = 2 };

template <bool Diff>
void CountChunks(ZarvoCompHistogramWork *w, uint32_t threadIndex)
{
  uint32_t *h = w->histograms[threadIndex];
  std::memset(h, 0, 257 * sizeof(uint32_t));
  uint32_t counted = 0;
  for (;;) {
    uint32_t start = uint32_t(PlatAtomicAdd32(&w->position, int32_t(CHUNK_BYTES)));
    if (start >= w->bytes) break;
    uint32_t end = w->bytes - start > CHUNK_BYTES ? start + CHUNK_BYTES : w->bytes;
    const uint8_t *p = w->plane;
    if (Diff) {
      const uint8_t *q = w->previous;
      const int32_t t = int32_t(w->threshold);
      for (uint32_t i = start; i < end; ++i) {
        int32_t d = int32_t(p[i]) - int32_t(q[i]);
        if (d > t || d < -t) {
          h[p[i]] += 1;
          ++counted;
        }
      }
    } else {
      for (uint32_t i = start; i < end; ++i) h[p[i]] += 1;
      counted += end - start;
    }
  }
  h[256] = counted;
  __atomic_fetch_or(&w->ran, 1ull << threadIndex, __ATOMIC_SEQ_CST);
}

// Runs the job on all threads and merges every histogram into the first one that ran.
int64_t CountAndMeasure(ZarvoCompHistogramWork *w, ZarvoCompJobFn job)
{
  w->position = 0;
  w->ran = 0;
  ZarvoCompRunOnAllThreads(job, w);
  uint32_t *sum = w->histograms[0];
  if (!(w->ran & 1)) std::memset(sum, 0, 257 * sizeof(uint32_t));
  for (uint32_t t = 1; t < ZCOMP_MAX_THREADS; ++t) {
    const uint32_t *h = w->histograms[t];
    if (!(w->ran & (1ull << t)) || h[256] == 0) continue;
    for (uint32_t i = 0; i < 257; ++i) sum[i] += h[i];
  }
  return ZarvoCompHistogramBytes(sum);
}

uint32_t Clamp32(int64_t v)
{
  return v < 0 ? 0 : v > int64_t(0xFFFFFFFF) ? 0xFFFFFFFFu : uint32_t(v);
}

}  // namespace

void ZarvoCompPlaneEntropyJob(void *work, uint32_t threadIndex)
{
  CountChunks<false>(static_cast<ZarvoCompHistogramWork *>(work), threadIndex);
}

void ZarvoCompDiffEntropyJob(void *work, uint32_t threadIndex)
{
  CountChunks<true>(static_cast<ZarvoCompHistogramWork *>(work), threadIndex);
}

uint32_t ZarvoCompPlaneEntropy(ZarvoCompHistogramWork *work, const uint8_t *plane, uint32_t bytes)
{
  work->plane = plane;
  work->previous = nullptr;
  work->bytes = bytes;
  work->threshold = 0;
  return Clamp32(CountAndMeasure(work, ZarvoCompPlaneEntropyJob));
}

uint32_t ZarvoCompDiffEntropy(ZarvoCompHistogramWork *work, const uint8_t *plane,
                              const uint8_t *previous, uint32_t bytes, uint32_t threshold)
{
  work->plane = plane;
  work->previous = previous;
  work->bytes = bytes;
  work->threshold = threshold;
  return Clamp32(CountAndMeasure(work, ZarvoCompDiffEntropyJob) * 9 >> 1);
}

uint32_t ZarvoCompAnalyseFrame(const ZarvoCompEstimateRequest *r)
{
  uint64_t sum = 0;
  auto plane = [&](int p, uint32_t bytes) {
    if (r->keyFrame)
      sum += ZarvoCompPlaneEntropy(r->work, r->planes[p], bytes);
    else
      sum += ZarvoCompDiffEntropy(r->work, r->planes[p], r->previous[p], bytes, DIFF_THRESHOLD);
  };
  plane(ZPLANE_Y, r->lumaArea);
  if (r->alpha) plane(ZPLANE_ALPHA, r->lumaArea);
  if (r->hdr) plane(ZPLANE_HDR, r->lumaArea);
  if (r->chroma) {
    plane(ZPLANE_CR, r->chromaArea);
    plane(ZPLANE_CB, r->chromaArea);
  }
  return sum > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(sum);
}
