// Frame size estimate: byte histograms of the converted planes, counted in 4096-byte chunks of all
// planes in one call on all pool threads; a key frame is measured whole, any other frame only
// where it changed.
#include "zarvocomp/intake.h"
#include "zarvocomp/bits.h"

#include <emmintrin.h>

#include <cstring>

namespace {

enum : uint32_t { CHUNK_BYTES = 4096, DIFF_THRESHOLD = 2 };

using Part = ZarvoCompHistogramWork::Part;

// Counts bytes [start, end) of a part into h: all of them, or those more than the threshold
// away from the previous picture's. Four histograms in turn keep runs of equal bytes from
// waiting on one counter; 16 bytes are compared at a time and wholly changed ones counted
// without a test.
void CountChunk(const Part &part, uint32_t threshold, uint32_t start, uint32_t end, uint32_t (*h)[256],
                uint32_t *counted)
{
  const uint8_t *p = part.plane;
  uint32_t i = start;
  if (!part.previous) {
    for (; i + 4 <= end; i += 4) {
      h[0][p[i]]++;
      h[1][p[i + 1]]++;
      h[2][p[i + 2]]++;
      h[3][p[i + 3]]++;
    }
    for (; i < end; ++i) h[0][p[i]]++;
    *counted += end - start;
    return;
  }
  const uint8_t *q = part.previous;
  const __m128i limit = _mm_set1_epi8(int8_t(threshold > 255 ? 255 : threshold));
  const __m128i zero = _mm_setzero_si128();
  uint32_t n = 0;
  for (; i + 16 <= end; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(q + i));
    const __m128i d = _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a));
    // Lanes with d <= threshold become zero after the saturating subtraction.
    uint32_t changed = uint32_t(~_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_subs_epu8(d, limit), zero))) & 0xFFFF;
    if (changed == 0xFFFF) {
      for (uint32_t k = 0; k < 16; k += 4) {
        h[0][p[i + k]]++;
        h[1][p[i + k + 1]]++;
        h[2][p[i + k + 2]]++;
        h[3][p[i + k + 3]]++;
      }
      n += 16;
      continue;
    }
    for (; changed; changed &= changed - 1) {
      h[0][p[i + __builtin_ctz(changed)]]++;
      n++;
    }
  }
  const int32_t t = int32_t(threshold);
  for (; i < end; ++i) {
    const int32_t d = int32_t(p[i]) - int32_t(q[i]);
    if (d > t || d < -t) {
      h[0][p[i]]++;
      n++;
    }
  }
  *counted += n;
}

void CountParts(void *argument, uint32_t threadIndex)
{
  ZarvoCompHistogramWork *w = static_cast<ZarvoCompHistogramWork *>(argument);
  uint32_t h[4][256];
  uint32_t counted = 0;
  int32_t part = -1;
  // A part's counts go out when the thread's next chunk lies in another part, and at the end.
  auto flush = [&] {
    if (part < 0) return;
    uint32_t *out = w->histograms[threadIndex][part];
    for (int v = 0; v < 256; v++) out[v] = h[0][v] + h[1][v] + h[2][v] + h[3][v];
    out[256] = counted;
  };
  for (uint32_t k = 0; k < w->partCount; k++) w->histograms[threadIndex][k][256] = 0;
  for (;;) {
    const uint32_t chunk = uint32_t(PlatAtomicAdd32(&w->position, 1));
    if (chunk >= w->chunks) break;
    int32_t k = int32_t(w->partCount) - 1;
    while (w->parts[k].firstChunk > chunk) k--;
    if (k != part) {
      flush();
      part = k;
      std::memset(h, 0, sizeof h);
      counted = 0;
    }
    const Part &p = w->parts[k];
    const uint32_t start = (chunk - p.firstChunk) * CHUNK_BYTES;
    const uint32_t end = p.bytes - start > CHUNK_BYTES ? start + CHUNK_BYTES : p.bytes;
    CountChunk(p, w->threshold, start, end, h, &counted);
  }
  flush();
  __atomic_fetch_or(&w->ran, 1ull << threadIndex, __ATOMIC_SEQ_CST);
}

// Counts every part on all threads; sizes[k] receives part k's histogram measure.
void CountAndMeasure(ZarvoCompHistogramWork *w, int64_t *sizes)
{
  uint32_t chunks = 0;
  for (uint32_t k = 0; k < w->partCount; k++) {
    w->parts[k].firstChunk = chunks;
    chunks += (w->parts[k].bytes + CHUNK_BYTES - 1) / CHUNK_BYTES;
  }
  w->chunks = chunks;
  w->position = 0;
  w->ran = 0;
  ZarvoCompRunOnAllThreads(CountParts, w);
  for (uint32_t k = 0; k < w->partCount; k++) {
    uint32_t sum[257] = {};
    for (uint32_t t = 0; t < ZCOMP_MAX_THREADS; ++t) {
      const uint32_t *h = w->histograms[t][k];
      if (!(w->ran & (1ull << t)) || h[256] == 0) continue;
      for (uint32_t i = 0; i < 257; ++i) sum[i] += h[i];
    }
    sizes[k] = ZarvoCompHistogramBytes(sum);
  }
}

uint32_t Clamp32(int64_t v)
{
  return v < 0 ? 0 : v > int64_t(0xFFFFFFFF) ? 0xFFFFFFFFu : uint32_t(v);
}

// A changed pixel costs 9/2 of its share of the histogram.
uint32_t DiffMeasure(int64_t size)
{
  return Clamp32(size * 9 >> 1);
}

}  // namespace

uint32_t ZarvoCompPlaneEntropy(ZarvoCompHistogramWork *work, const uint8_t *plane, uint32_t bytes)
{
  work->parts[0] = Part{plane, nullptr, bytes, 0};
  work->partCount = 1;
  work->threshold = 0;
  int64_t size = 0;
  CountAndMeasure(work, &size);
  return Clamp32(size);
}

uint32_t ZarvoCompDiffEntropy(ZarvoCompHistogramWork *work, const uint8_t *plane,
                              const uint8_t *previous, uint32_t bytes, uint32_t threshold)
{
  work->parts[0] = Part{plane, previous, bytes, 0};
  work->partCount = 1;
  work->threshold = threshold;
  int64_t size = 0;
  CountAndMeasure(work, &size);
  return DiffMeasure(size);
}

uint32_t ZarvoCompAnalyseFrame(const ZarvoCompEstimateRequest *r)
{
  ZarvoCompHistogramWork *w = r->work;
  uint32_t n = 0;
  auto plane = [&](int p, uint32_t bytes) {
    w->parts[n++] = Part{r->planes[p], r->keyFrame ? nullptr : r->previous[p], bytes, 0};
  };
  plane(ZPLANE_Y, r->lumaArea);
  if (r->alpha) plane(ZPLANE_ALPHA, r->lumaArea);
  if (r->hdr) plane(ZPLANE_HDR, r->lumaArea);
  if (r->chroma) {
    plane(ZPLANE_CR, r->chromaArea);
    plane(ZPLANE_CB, r->chromaArea);
  }
  w->partCount = n;
  w->threshold = DIFF_THRESHOLD;
  int64_t sizes[ZPLANE_COUNT];
  CountAndMeasure(w, sizes);
  uint64_t sum = 0;
  for (uint32_t k = 0; k < n; k++) sum += r->keyFrame ? Clamp32(sizes[k]) : DiffMeasure(sizes[k]);
  return sum > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(sum);
}
