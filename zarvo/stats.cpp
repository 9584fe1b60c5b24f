// Playback statistics: where a handle's time goes (reading, decoding, the caller's blits), the
// one-second rings sampled at every finished frame, and the live and summary records.
#include "zarvo/handle.h"

#include <cstring>

// Adds up where playback time goes and samples the totals at each finished frame.
// ZarvoStatsFinishFrame fills the rings downward, so the newest sample is at ringIndex and the one
// k frames older at ringIndex + k, modulo the ring size. ZarvoGetRealtimeStats subtracts two such
// samples, while ZarvoGetSummary reports running totals. Both first charge a blit still being
// timed; blitStart then goes to 0, so the same span is not charged twice.
void ZarvoBlitAccounting(ZarvoHandle *h, uint32_t now)
{
  if (h->blitStart != 0 && h->blitStart != ~0u) {
    h->blitTime += now - h->blitStart;
    h->blitStart = 0;
  }
}

void ZarvoStatsFinishFrame(ZarvoHandle *h, uint32_t now)
{
  const uint32_t n = h->ringSize;
  const uint32_t old = h->ringIndex;
  h->ringIndex = old == 0 ? n - 1 : old - 1;
  if (h->lastFinishTime != 0) {
    // Unsigned subtraction stays right when the millisecond clock wraps between two frames.
    uint32_t interval = now - h->lastFinishTime;
    // A new longest interval pushes the old one into second place: after 40 and 35, an interval of
    // 50 leaves 50 and 40.
    if (interval > h->longestInterval) {
      h->secondInterval = h->longestInterval;
      h->secondFrame = h->longestFrame;
      h->longestInterval = interval;
      h->longestFrame = h->lastFinished;
    } else if (interval > h->secondInterval) {
      h->secondInterval = interval;
      h->secondFrame = h->lastFinished;
    }
  }
  h->lastFinishTime = now;
  const uint32_t i = h->ringIndex;
  h->rings[ZSTAT_FINISH][i] = now;
  h->rings[ZSTAT_AUDIO][i] = h->audioTime;
  h->rings[ZSTAT_VIDEO][i] = h->videoTime;
  h->rings[ZSTAT_BLIT][i] = h->blitTime;
  h->rings[ZSTAT_RESERVED][i] = 0;
  h->rings[ZSTAT_BACKGROUND][i] = uint32_t(h->io.backgroundTime);
  h->rings[ZSTAT_FOREGROUND][i] = uint32_t(h->io.foregroundTime);
  if (h->firstFrameTime == 0) {
    // One frame duration earlier, so that the first window has a sensible length.
    // In 64 bits: a divisor above 4294967 would wrap the product.
    h->rings[ZSTAT_FINISH][old] =
        now - uint32_t(1000ull * h->fileRateDivisor / h->fileRateNumerator);
    h->firstFrameTime = now;
    h->io.backgroundTime = 0;
    h->io.foregroundTime = 0;
  }
  h->framesDecoded += 1;
}

void ZarvoGetRealtimeStats(HZARVO h, ZarvoRealtimeStats *st, uint32_t k)
{
  if (!h || !st)
    return;
  ZarvoBlitAccounting(h, ZarvoNow());
  const uint32_t n = h->ringSize;
  uint32_t current = h->currentFrame > h->framesWritten ? h->framesWritten : h->currentFrame;
  // A span of 0 or one too long for the ring becomes the widest, n - 1. With a ring of 30 at frame
  // 10, that gives 29, which is then cut to 9.
  if (k == 0 || k >= n)
    k = n - 1;
  if (k > current)
    k = current - 1;
  if (k == 0)
    k = 1;
  if (k > current)
    k = current;
  std::memset(st, 0, sizeof *st);
  // The two low bits of an index entry are not part of the position, so they are masked off before
  // subtracting.
  uint64_t bytes = (h->index[current] & ~3ull) - (h->index[current - k] & ~3ull);
  // Bytes per second of playing time: 300000 bytes over 10 frames at 30/1 give 900000.
  st->dataRate = bytes * h->fileRateNumerator / (uint64_t(k) * h->fileRateDivisor);
  const uint32_t i = h->ringIndex, j = (h->ringIndex + k) % n;
  auto diff = [h, i, j](uint32_t ring) { return h->rings[ring][i] - h->rings[ring][j]; };
  st->elapsed = diff(ZSTAT_FINISH);
  // Kept above zero so that a caller can divide by it.
  if (st->elapsed == 0)
    st->elapsed = 1;
  st->videoDecode = diff(ZSTAT_VIDEO);
  st->audioDecode = diff(ZSTAT_AUDIO);
  st->reserved = 0;
  st->backgroundRead = diff(ZSTAT_BACKGROUND);
  st->foregroundRead = diff(ZSTAT_FOREGROUND);
  st->blit = diff(ZSTAT_BLIT);
  st->targetFill = uint64_t(PlatAtomicLoad64(&h->io.targetFill));
  st->buffered = uint64_t(PlatAtomicLoad64(&h->io.buffered));
  st->previousFrame = h->previousFrame;
  st->rateNumerator = h->rateNumerator;
  st->rateDivisor = h->rateDivisor;
  st->frames = k;
}

void ZarvoGetSummary(HZARVO h, ZarvoSummary *s)
{
  if (!h || !s)
    return;
  std::memset(s, 0, sizeof *s);
  uint32_t now = ZarvoNow();
  ZarvoBlitAccounting(h, now);
  const ZarvoIOProvider &io = h->io;
  uint64_t readMs = uint32_t(io.readTime);
  // Under a second the total is scaled by a whole factor: 300 ms gives 1000 / 301 = 3. The added 1
  // avoids dividing by zero when no read time has passed.
  s->readSpeed = readMs >= 1000 ? io.totalRead * 1000 / readMs : (1000 / (readMs + 1)) * io.totalRead;
  s->bytesAllocated = h->bytesAllocated;
  s->ringSize = io.ringSize;
  s->largestBuffered = io.largestBuffered;
  s->largestWindow = h->largestWindow;
  s->width = h->width;
  s->height = h->height;
  s->sinceFirstFrame = h->firstFrameTime ? now - h->firstFrameTime : 0;
  s->fileRateNumerator = h->fileRateNumerator;
  s->fileRateDivisor = h->fileRateDivisor;
  s->rateNumerator = h->rateNumerator;
  s->rateDivisor = h->rateDivisor;
  s->openDuration = h->openDuration;
  s->framesWritten = h->framesWritten;
  s->framesDecoded = h->framesDecoded;
  s->skipped = h->skipCount;
  s->resyncs = h->resyncCount;
  s->blit = h->blitTime;
  s->videoDecode = h->videoTime;
  s->audioDecode = h->audioTime;
  s->backgroundRead = uint32_t(io.backgroundTime);
  s->foregroundRead = uint32_t(io.foregroundTime);
  s->longestInterval = h->longestInterval;
  s->secondInterval = h->secondInterval;
  s->longestFrame = h->longestFrame;
  s->secondFrame = h->secondFrame;
  uint64_t data = h->fileSizeLess8 - h->firstFramePosition + 8;
  // A file with no frames counts as one, which keeps both averages from dividing by zero.
  uint64_t frames = h->framesWritten ? h->framesWritten : 1;
  s->averageDataRate = uint32_t(uint64_t(h->fileRateNumerator) * data / (frames * h->fileRateDivisor));
  s->averageFrameSize = uint32_t(data / frames);
  s->windowStartFrame = h->windowStart + 1;
}
